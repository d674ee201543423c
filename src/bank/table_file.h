// The bytes of a table file built from its parts, laid out as bank/table_layout.h says: the
// writer behind the tool's bank directories and the tests' fixture banks. Header only: the
// engine itself never writes a table.
#pragma once

#include <algorithm>
#include <cstdint>
#include <vector>

#include "bank/little_endian.h"
#include "bank/region.h"
#include "bank/table_layout.h"

struct TableFileParts {
  const int16_t* programMap;  // kProgramMapEntries
  const uint8_t* spareTable;  // kSpareTableBytes, or nullptr for zeros
  const std::vector<Region>* instruments;
  const uint8_t* keyTrack;  // kKeyTrackBytes, or nullptr for zeros
  const int16_t* drumMap;   // kDrumMapEntries
  const std::vector<Region>* drums;
};

inline std::vector<uint8_t> EncodeTableFile(const TableFileParts& parts) {
  const size_t n = parts.instruments->size(), m = parts.drums->size();
  std::vector<uint8_t> out(TableFileBytes(n, m), 0);
  for (int p = 0; p < kProgramMapEntries; ++p) {
    WriteU16LE(&out[kProgramMapOffset + 2 * p], static_cast<uint16_t>(parts.programMap[p]));
  }
  if (parts.spareTable) {
    std::copy(parts.spareTable, parts.spareTable + kSpareTableBytes, &out[kSpareTableOffset]);
  }
  WriteU16LE(&out[kInstrumentCountOffset], static_cast<uint16_t>(n));
  for (size_t i = 0; i < n; ++i)
    EncodeRegion((*parts.instruments)[i], &out[kInstrumentRecordsOffset + i * kRegionBytes]);
  if (parts.keyTrack) {
    std::copy(parts.keyTrack, parts.keyTrack + kKeyTrackBytes, &out[KeyTrackOffset(n)]);
  }
  for (int k = 0; k < kDrumMapEntries; ++k) {
    WriteU16LE(&out[DrumMapOffset(n) + 2 * k], static_cast<uint16_t>(parts.drumMap[k]));
  }
  WriteU16LE(&out[DrumCountOffset(n)], static_cast<uint16_t>(m));
  for (size_t i = 0; i < m; ++i)
    EncodeRegion((*parts.drums)[i], &out[DrumRecordsOffset(n) + i * kRegionBytes]);
  return out;
}
