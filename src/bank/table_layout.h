// The layout of the table file "DLSTable.DAT", back to back: the program map, the spare table,
// the melodic Region count and records, the key-track data, the drum map, the drum Region count
// and records. Offsets are functions of the two record counts; every reader and writer of the
// file takes them from here.
#pragma once

#include <cstddef>
#include <cstdint>

#include "bank/region.h"

constexpr int kProgramMapEntries = 256;
constexpr int kDrumMapEntries = 128;
constexpr size_t kProgramMapBytes = kProgramMapEntries * 2;  // signed 16-bit entries
constexpr size_t kSpareTableBytes = 256;
constexpr size_t kRecordCountBytes = 2;  // signed 16-bit
constexpr size_t kKeyTrackBytes = 32768;
constexpr size_t kDrumMapBytes = kDrumMapEntries * 2;
// The largest record count a signed 16-bit count can give.
constexpr int kMaxRegionRecords = 32767;

constexpr size_t kProgramMapOffset = 0;
constexpr size_t kSpareTableOffset = kProgramMapOffset + kProgramMapBytes;
constexpr size_t kInstrumentCountOffset = kSpareTableOffset + kSpareTableBytes;
constexpr size_t kInstrumentRecordsOffset = kInstrumentCountOffset + kRecordCountBytes;

// With `instruments` melodic records:
constexpr size_t KeyTrackOffset(size_t instruments) {
  return kInstrumentRecordsOffset + instruments * kRegionBytes;
}
constexpr size_t DrumMapOffset(size_t instruments) {
  return KeyTrackOffset(instruments) + kKeyTrackBytes;
}
constexpr size_t DrumCountOffset(size_t instruments) {
  return DrumMapOffset(instruments) + kDrumMapBytes;
}
constexpr size_t DrumRecordsOffset(size_t instruments) {
  return DrumCountOffset(instruments) + kRecordCountBytes;
}
// The whole file with `instruments` melodic and `drums` drum records.
constexpr size_t TableFileBytes(size_t instruments, size_t drums) {
  return DrumRecordsOffset(instruments) + drums * kRegionBytes;
}
