// A loaded sound bank: the table file's maps and Region arrays, and SampleMemory, the whole
// sample file. The blocks are the engine's (engine/engine_state.h); this is their shape and how
// note start reads them.
#pragma once

#include <cstdint>

#include "bank/little_endian.h"
#include "bank/region.h"
#include "bank/table_layout.h"
#include "platform/services.h"

// Zero samples after the file's last one: the interpolation reads one sample past a position,
// and a position may run one largest step (64 samples at step 65535) past a loop's end.
constexpr uint32_t kSampleGuardSamples = 65;

// The blocks of the table file.
struct BankTable {
  uint8_t* programMap = nullptr;         // 256 × i16 LE: first Region of program p, or -1
  uint8_t* spareTable = nullptr;         // held, never consulted
  uint8_t* instrumentRegions = nullptr;  // instrumentCount records of 64 bytes
  int32_t instrumentCount = 0;
  uint8_t* drumMap = nullptr;      // 128 × i16 LE: Region of drum key k, or -1
  uint8_t* drumRegions = nullptr;  // drumCount records of 64 bytes
  int32_t drumCount = 0;
};

// SampleMemory: the sample file, then kSampleGuardSamples zeros.
struct BankSamples {
  int16_t* sampleMemory = nullptr;
  uint64_t sampleFileBytes = 0;  // size of the sample file
  uint64_t sampleCount = 0;      // whole samples in the file: sampleFileBytes / 2
};

struct SoundBank {
  BankTable table;
  BankSamples samples;
};

// Map entries as stored; the caller checks them against the record counts.
inline int16_t ProgramMapEntry(const BankTable& table, uint8_t program) {
  return ReadI16LE(table.programMap + 2 * program);
}
inline int16_t DrumMapEntry(const BankTable& table, uint8_t key) {
  return key < kDrumMapEntries ? ReadI16LE(table.drumMap + 2 * key) : int16_t{-1};
}
inline const uint8_t* InstrumentRecord(const BankTable& table, int32_t index) {
  return table.instrumentRegions + static_cast<int64_t>(index) * kRegionBytes;
}
inline const uint8_t* DrumRecord(const BankTable& table, int32_t index) {
  return table.drumRegions + static_cast<int64_t>(index) * kRegionBytes;
}
// True when every block that note start reads is present.
inline bool BankMapsLoaded(const BankTable& table) {
  return table.programMap && table.drumMap &&
         (table.instrumentRegions || table.instrumentCount == 0) &&
         (table.drumRegions || table.drumCount == 0);
}

// Releases every block of a table or of the samples (each may be missing) through the services
// that allocated them.
void ReleaseBankTable(const PlatformServices& services, const BankTable& table);
void ReleaseBankSamples(const PlatformServices& services, const BankSamples& samples);
