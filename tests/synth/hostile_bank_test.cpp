// Banks of random Region records (sound ranges, loops, key ranges, envelope and modulation
// values, NaN and huge floats included) driven by random MIDI: note start must reject every
// Region the renderer could not play inside SampleMemory, and nothing may crash or misread
// (the sanitizer builds run this too).
#include <gtest/gtest.h>

#include <random>

#include "bank/sound_bank.h"
#include "engine/exported_engine.h"
#include "platform/clock.h"
#include "platform/virtual.h"
#include "synth/midi_dispatch.h"
#include "synth/voice_pool.h"
#include "synth/voice_renderer.h"
#include "synth_fixture.h"
#include "units.h"

namespace {
constexpr uint32_t kSamples = 600;

Region RandomRegion(std::mt19937& rng) {
  uint8_t bytes[kRegionBytes];
  for (uint8_t& b : bytes)
    b = static_cast<uint8_t>(rng());
  Region r = DecodeRegion(bytes);
  if (rng() % 4 == 0) return r;  // wholly random
  // Mostly near the edges of what is playable.
  r.sampleStart = rng() % (kSamples + 4);
  r.loopEnd = rng() % 3 == 0 ? kSamples - r.sampleStart - rng() % 3 : rng() % 200;
  r.loopStart =
      rng() % 5 == 0 ? r.loopEnd + 1 : static_cast<uint32_t>(rng() % (uint64_t{r.loopEnd} + 1));
  r.looped = rng() % 3 != 0;
  r.rootKey = static_cast<uint8_t>(rng() % 4 ? 30 + rng() % 70 : rng());
  r.fineTune = static_cast<int8_t>(rng() % 2 ? rng() % 201 - 100 : rng());
  r.keyHigh = static_cast<uint8_t>(rng() % 128);
  r.program = static_cast<uint8_t>(rng() % 3);
  if (rng() % 2) {
    r.attackTicks = static_cast<int32_t>(rng() % 20);
    r.decayTicks = static_cast<int32_t>(rng() % 40);
    r.attackStep = static_cast<float>(rng() % 30000);
    r.decayStep = -static_cast<float>(rng() % 100) / 10;
    r.releaseStep = -static_cast<float>(rng() % 100) / 10;
  }
  return r;
}

// With `twoValued`, the samples take two values only, so that about half the loops repeat their
// last sample before their first and are read on past their wraps.
FixtureBank RandomBank(std::mt19937& rng, bool twoValued) {
  FixtureBank bank;
  bank.samples.resize(kSamples);
  for (int16_t& s : bank.samples)
    s = static_cast<int16_t>(twoValued ? (rng() % 2) * 20000 - 10000 : rng());
  for (int n = 0; n < 12; ++n)
    bank.instruments.push_back(RandomRegion(rng));
  for (int n = 0; n < 6; ++n)
    bank.drums.push_back(RandomRegion(rng));
  for (int16_t& e : bank.programMap)
    e = static_cast<int16_t>(static_cast<int>(rng() % 16) - 2);
  for (int16_t& e : bank.drumMap)
    e = static_cast<int16_t>(static_cast<int>(rng() % 10) - 2);
  return bank;
}
}  // namespace

using HostileBank = SynthTest;

TEST_F(HostileBank, RandomRegionsNeverDriveTheRendererOutsideTheBank) {
  SetVirtualClock(0);
  std::mt19937 rng(99);
  int callsWithVoices = 0;
  for (int round = 0; round < 500; ++round) {
    ResetVoicePool(ExportedSynth());
    InstallBank(RandomBank(rng, round % 2 == 1));
    for (int call = 0; call < 40; ++call) {
      for (int m = 0; m < 8; ++m) {
        // Half note-ons; programs kept to those the Regions belong to.
        const uint32_t r = rng();
        const uint8_t status =
            static_cast<uint8_t>(r & 1 ? 0x90 | ((r >> 1) & 15) : 0x80 + (r & 0x7F));
        const uint8_t data1 = (status & 0xF0) == 0xC0 ? (r >> 8) % 3 : (r >> 8) & 0x7F;
        DispatchWord(MidiWord(status, data1, (r >> 16) & 0x7F));
      }
      callsWithVoices += ActiveVoiceCount(ExportedEngine()) > 0;
      RenderFrames(static_cast<uint16_t>(rng() % 2206));
      for (int i = 0; i < kVoiceCount; ++i) {
        if (ExportedVoices().voices[i].active == 0) continue;
        const Voice& v = ExportedVoices().voices[i];
        ASSERT_LT(SampleIndex(v.loopEnd), ExportedBlocks().bank.samples.sampleCount) << round;
        const int64_t p = static_cast<int64_t>(v.position);
        if (p < 0) {
          ASSERT_TRUE(v.looped && v.loopLength > v.loopEnd && p > -1024) << round;
        } else {
          ASSERT_LE(static_cast<uint64_t>(p), v.loopEnd) << round;
        }
      }
    }
  }
  EXPECT_GT(callsWithVoices, 2000);  // playable Regions were played
}
