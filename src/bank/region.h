// The 64-byte little-endian sound description record of the table file, and its decoded form.
#pragma once

#include <cstdint>

constexpr int kRegionBytes = 64;

// Byte offsets of the record's fields.
namespace region_offsets {
constexpr int kSampleStart = 0, kRootKey = 4, kFineTune = 5, kKeyHigh = 8, kLooped = 9,
              kLoopStart = 10, kLoopEnd = 14, kAttackTicks = 18, kDecayTicks = 22, kAttackStep = 26,
              kDecayStep = 30, kReleaseStep = 34, kLfoInterval = 39, kLfoDelay = 41,
              kLfoDepthStep = 43, kLfoPitchStep = 45, kLfoFlags = 47, kProgram = 63;
}  // namespace region_offsets

struct Region {
  uint32_t sampleStart;  // first sample, counted from the start of SampleMemory
  uint8_t rootKey;       // key that plays at step 1024
  int8_t fineTune;       // cents, -100..+100 (melodic only)
  uint8_t keyHigh;       // highest key served (melodic only)
  uint8_t looped;        // non-zero: loops with envelope; 0: one-shot
  uint32_t loopStart;    // first loop sample, from sampleStart
  uint32_t loopEnd;      // last loop sample (or last sample of a one-shot), from sampleStart
  int32_t attackTicks;
  int32_t decayTicks;
  float attackStep;   // level units per tick
  float decayStep;    // dB per tick
  float releaseStep;  // dB per tick
  int16_t lfoInterval;
  int16_t lfoDelay;
  int8_t lfoDepthStep;
  int16_t lfoPitchStep;
  uint8_t lfoFlags;  // bit 0 amplitude, bit 1 pitch
  uint8_t program;
};

// Field by field, so neither byte order nor padding of the build can misread a record.
Region DecodeRegion(const uint8_t* record);
// Writes all 64 bytes; the reserved bytes become zero.
void EncodeRegion(const Region& region, uint8_t* record);

// The two fields the program walk reads from each record, without decoding it.
inline uint8_t RecordKeyHigh(const uint8_t* record) {
  return record[region_offsets::kKeyHigh];
}
inline uint8_t RecordProgram(const uint8_t* record) {
  return record[region_offsets::kProgram];
}
