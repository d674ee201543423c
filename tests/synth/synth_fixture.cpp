// The in-memory test bank and the synthesis test base.
#include "synth_fixture.h"

#include <cstring>

#include "bank/little_endian.h"
#include "bank/sound_bank.h"
#include "mix/engine_settings.h"
#include "platform/clock.h"
#include "platform/memory.h"
#include "platform/virtual.h"
#include "synth/channel_state.h"
#include "synth/mix_buffer.h"
#include "synth/voice_pool.h"

namespace {
uint8_t* MapBlock(const std::vector<int16_t>& entries) {
  auto* block = static_cast<uint8_t*>(AllocateZeroedBlock(entries.size() * 2));
  for (size_t i = 0; i < entries.size(); ++i) {
    WriteU16LE(block + 2 * i, static_cast<uint16_t>(entries[i]));
  }
  return block;
}

uint8_t* RegionBlock(const std::vector<Region>& regions) {
  if (regions.empty()) return nullptr;
  auto* block = static_cast<uint8_t*>(AllocateZeroedBlock(regions.size() * kRegionBytes));
  for (size_t i = 0; i < regions.size(); ++i)
    EncodeRegion(regions[i], block + i * kRegionBytes);
  return block;
}
}  // namespace

void InstallBank(const TestBank& bank) {
  ReleaseBank();
  soundBank.programMap = MapBlock(bank.programMap);
  soundBank.drumMap = MapBlock(bank.drumMap);
  soundBank.instrumentRegions = RegionBlock(bank.instruments);
  soundBank.instrumentCount = static_cast<int32_t>(bank.instruments.size());
  soundBank.drumRegions = RegionBlock(bank.drums);
  soundBank.drumCount = static_cast<int32_t>(bank.drums.size());
  soundBank.sampleCount = bank.samples.size();
  soundBank.sampleFileBytes = 2 * bank.samples.size();
  soundBank.sampleMemory = static_cast<int16_t*>(
      AllocateZeroedBlock((bank.samples.size() + kSampleGuardSamples) * sizeof(int16_t)));
  if (!bank.samples.empty()) {
    std::memcpy(soundBank.sampleMemory, bank.samples.data(), bank.samples.size() * 2);
  }
  mixBuffer = static_cast<int32_t*>(AllocateZeroedBlock(kMixBufferBytes));
}

void ReleaseBank() {
  ReleaseBlock(soundBank.programMap);
  ReleaseBlock(soundBank.drumMap);
  ReleaseBlock(soundBank.instrumentRegions);
  ReleaseBlock(soundBank.drumRegions);
  ReleaseBlock(soundBank.sampleMemory);
  ReleaseBlock(mixBuffer);
  soundBank = SoundBank{};
  mixBuffer = nullptr;
}

Region LoopedRegion(uint32_t start, uint32_t lastSample, uint8_t rootKey) {
  Region r{};
  r.sampleStart = start;
  r.rootKey = rootKey;
  r.keyHigh = 127;
  r.looped = 1;
  r.loopStart = 0;
  r.loopEnd = lastSample;
  return r;
}

Region OneShotRegion(uint32_t start, uint32_t lastSample, uint8_t rootKey) {
  Region r = LoopedRegion(start, lastSample, rootKey);
  r.looped = 0;
  return r;
}

void SynthTest::SetUp() {
  ResetChannels();
  ResetVoicePool();
  engineSettings.volumeMute.store(0);
}

void SynthTest::TearDown() {
  ReleaseBank();
  ClearVirtualClock();
  engineSettings.volumeMute.store(0);
  ResetVoicePool();
}

VoicePoolState SaveVoicePool() {
  VoicePoolState s;
  std::memset(&s, 0, sizeof s);  // padding too, so whole states compare with memcmp
  std::memcpy(s.voices, voices, sizeof voices);
  std::memcpy(s.active, voiceActive, sizeof voiceActive);
  std::memcpy(s.steps, voiceStep, sizeof voiceStep);
  std::memcpy(s.counters, lfoCounter, sizeof lfoCounter);
  std::memcpy(s.firstHalf, lfoFirstHalf, sizeof lfoFirstHalf);
  return s;
}

void RestoreVoicePool(const VoicePoolState& s) {
  std::memcpy(voices, s.voices, sizeof voices);
  std::memcpy(voiceActive, s.active, sizeof voiceActive);
  std::memcpy(voiceStep, s.steps, sizeof voiceStep);
  std::memcpy(lfoCounter, s.counters, sizeof lfoCounter);
  std::memcpy(lfoFirstHalf, s.firstHalf, sizeof lfoFirstHalf);
}
