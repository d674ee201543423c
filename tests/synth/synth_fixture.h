// A sound bank built in memory for synthesis tests, and a test base that resets the engine's
// channels and voices around every test.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "bank/region.h"
#include "synth/voice_pool.h"

struct TestBank {
  std::vector<Region> instruments;
  std::vector<Region> drums;
  std::vector<int16_t> programMap = std::vector<int16_t>(256, -1);
  std::vector<int16_t> drumMap = std::vector<int16_t>(128, -1);
  std::vector<int16_t> samples;
};

// Fills soundBank (with the zero guard tail after the samples) and allocates the MixBuffer.
void InstallBank(const TestBank& bank);
// Releases what InstallBank allocated and empties soundBank.
void ReleaseBank();

// A looped Region over samples start..start+lastSample, looping all of them, starting in
// sustain at 0 dB (no attack, no decay), serving every key of program 0.
Region LoopedRegion(uint32_t start, uint32_t lastSample, uint8_t rootKey = 60);
// A one-shot Region over samples start..start+lastSample.
Region OneShotRegion(uint32_t start, uint32_t lastSample, uint8_t rootKey = 60);

// The three bytes of a channel message packed into a message word.
constexpr uint32_t Message(uint8_t status, uint8_t data1, uint8_t data2 = 0) {
  return status | (static_cast<uint32_t>(data1) << 8) | (static_cast<uint32_t>(data2) << 16);
}

// A copy of the whole voice pool: the records and every side array, padding zeroed.
struct VoicePoolState {
  Voice voices[kVoiceCount];
  int32_t active[kVoiceCount];
  uint16_t steps[kVoiceCount];
  int32_t counters[kVoiceCount];
  uint8_t firstHalf[kVoiceCount];
};
VoicePoolState SaveVoicePool();
void RestoreVoicePool(const VoicePoolState& state);

class SynthTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;
};
