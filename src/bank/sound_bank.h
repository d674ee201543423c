// The loaded sound bank: program and drum maps, the two Region arrays and SampleMemory.
//
// Blocks are filled outside the engine mutex and their references published under it, so the
// tick and the message path (which hold the mutex) see either no block or a complete one.
#pragma once

#include <cstdint>

#include "bank/little_endian.h"
#include "bank/region.h"

constexpr int kProgramMapEntries = 256;
constexpr int kDrumMapEntries = 128;
constexpr int kProgramMapBytes = kProgramMapEntries * 2;
constexpr int kSpareTableBytes = 256;
constexpr int kKeyTrackBytes = 32768;
constexpr int kDrumMapBytes = kDrumMapEntries * 2;
// Zero samples after the file's last one: the interpolation reads one sample past a position,
// and a position may run one largest step (64 samples at step 65535) past a loop's end.
constexpr uint32_t kSampleGuardSamples = 65;

struct SoundBank {
  uint8_t* programMap = nullptr;         // 256 × i16 LE: first Region of program p, or -1
  uint8_t* spareTable = nullptr;         // held, never consulted
  uint8_t* instrumentRegions = nullptr;  // instrumentCount records of 64 bytes
  int32_t instrumentCount = 0;
  uint8_t* drumMap = nullptr;      // 128 × i16 LE: Region of drum key k, or -1
  uint8_t* drumRegions = nullptr;  // drumCount records of 64 bytes
  int32_t drumCount = 0;
  int16_t* sampleMemory = nullptr;  // the whole sample file, then kSampleGuardSamples zeros
  uint64_t sampleFileBytes = 0;     // size of the sample file
  uint64_t sampleCount = 0;         // whole samples in the file: sampleFileBytes / 2
};

// Written only under the engine mutex once loading has filled a block.
extern SoundBank soundBank;

// Map entries as stored; the caller checks them against the record counts.
inline int16_t ProgramMapEntry(const SoundBank& bank, uint8_t program) {
  return ReadI16LE(bank.programMap + 2 * program);
}
inline int16_t DrumMapEntry(const SoundBank& bank, uint8_t key) {
  return key < kDrumMapEntries ? ReadI16LE(bank.drumMap + 2 * key) : int16_t{-1};
}
inline const uint8_t* InstrumentRecord(const SoundBank& bank, int32_t index) {
  return bank.instrumentRegions + static_cast<int64_t>(index) * kRegionBytes;
}
inline const uint8_t* DrumRecord(const SoundBank& bank, int32_t index) {
  return bank.drumRegions + static_cast<int64_t>(index) * kRegionBytes;
}
// True when every block that note start reads is present.
inline bool BankMapsLoaded(const SoundBank& bank) {
  return bank.programMap && bank.drumMap && (bank.instrumentRegions || bank.instrumentCount == 0) &&
         (bank.drumRegions || bank.drumCount == 0);
}
