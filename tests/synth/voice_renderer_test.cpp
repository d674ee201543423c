// The renderer's paths, loop wrap, voice ends, envelope ticks per call, time budget and mute,
// and a tiny fixture rendered sample for sample.
#include <gtest/gtest.h>

#include <vector>

#include "bank/sound_bank.h"
#include "engine/exported_engine.h"
#include "mix/mixer_settings.h"
#include "platform/clock.h"
#include "platform/virtual.h"
#include "synth/envelope.h"
#include "synth/level_curve.h"
#include "synth/voice_pool.h"
#include "synth/voice_renderer.h"
#include "synth_fixture.h"
#include "units.h"

namespace {
// Puts a voice directly into the pool, as note start would leave it.
Voice& PlaceVoice(int i, uint64_t firstSample, uint64_t lastSample, uint16_t step, bool looped,
                  uint8_t left, uint8_t right) {
  Voice& v = ExportedVoices().voices[i];
  v.state = kVoiceSounding;
  v.channel = 0;
  v.looped = looped;
  v.position = PositionOfSample(firstSample);
  v.loopEnd = PositionOfSample(lastSample);
  v.loopLength = PositionOfSample(lastSample - firstSample + 1);
  v.gainLeft = left;
  v.gainRight = right;
  v.envStage = kStageSustain;
  v.envLevel = kEnvelopeUnityLevel;
  v.envDb = 0.0f;
  v.envTicks = kOpenEndedStageTicks;
  v.envStep = 0.0f;
  v.lfoFlags = 0;
  ExportedVoices().voices[i].step = step;
  ExportedVoices().voices[i].active = 1;
  return v;
}

std::vector<int32_t> MixFrames(int frames) {
  return std::vector<int32_t>(mixBuffer, mixBuffer + 2 * frames);
}

std::vector<int16_t> Ramp(int count) {
  std::vector<int16_t> s(count);
  for (int i = 0; i < count; ++i)
    s[i] = static_cast<int16_t>(i * 10 - 3000);
  return s;
}
}  // namespace

class Renderer : public SynthTest {
 protected:
  void Install(std::vector<int16_t> samples) {
    FixtureBank bank;
    bank.samples = std::move(samples);
    InstallBank(bank);
  }
};

TEST_F(Renderer, TinyFixtureSampleForSample) {
  Install({0, 1000, 2000, -3000, 500, 7, 0, 0, 0, 0, 100, -200, 300, -400, 9999, 0});
  // A one-shot over samples 0..4 at step 700, and a looped voice over 10..13 looping 11..13
  // at step 1280 in a decay of -6 dB per tick.
  PlaceVoice(0, 0, 4, 700, false, 2, 3);
  Voice& looped = PlaceVoice(1, 10, 13, 1280, true, 60, 40);
  looped.loopLength = PositionOfSample(3);
  looped.envStage = kStageDecay;
  looped.envTicks = 100;
  looped.envStep = -6.0f;
  RenderFrames(40);
  const std::vector<int32_t> left = {3000,   -884,  1234,  -258,  5656,   -2326, 1500,  -6750,
                                     -6000,  3750,  -1500, 5250,  -12000, -2250, -1500, -3750,
                                     9000,   750,   1500,  -6750, -6000,  3750,  -1500, 5250,
                                     -12000, -2250, -1500, -3750, 9000,   750,   1500,  -6750,
                                     -3000,  1875,  -750,  2625,  -6000,  -1125, -750,  -1875};
  const std::vector<int32_t> right = {2000,  549,   3101,  2738,  984,   -4114, 1000,  -4500,
                                      -4000, 2500,  -1000, 3500,  -8000, -1500, -1000, -2500,
                                      6000,  500,   1000,  -4500, -4000, 2500,  -1000, 3500,
                                      -8000, -1500, -1000, -2500, 6000,  500,   1000,  -4500,
                                      -2000, 1250,  -500,  1750,  -4000, -750,  -500,  -1250};
  for (int j = 0; j < 40; ++j) {
    EXPECT_EQ(mixBuffer[2 * j], left[j]) << "frame " << j;
    EXPECT_EQ(mixBuffer[2 * j + 1], right[j]) << "frame " << j;
  }
  EXPECT_EQ(ExportedVoices().voices[0].active, 0);  // passed its last sample after frame 5
  EXPECT_EQ(ExportedVoices().voices[0].state, kVoiceFree);
  EXPECT_EQ(ExportedVoices().voices[0].position, 4200u);
  EXPECT_EQ(looped.position, 12288u);
  EXPECT_EQ(looped.envLevel, 8211);
}

TEST_F(Renderer, UnityPathIgnoresTheFractionTheEnvelopedPathInterpolates) {
  Install({0, 1024, 2048, 3072, 4096, 5120, 6144, 7168, 8192, 9216, 10240});
  PlaceVoice(0, 0, 9, 1024, false, 1, 0).position += 512;
  PlaceVoice(1, 0, 9, 1024, true, 0, 2).position += 512;   // effective gain 1
  PlaceVoice(2, 0, 9, 1023, false, 0, 0).position += 512;  // off-unity: silent, just moves
  RenderFrames(4);
  const std::vector<int32_t> expected = {0, 512, 1024, 1536, 2048, 2560, 3072, 3584};
  EXPECT_EQ(MixFrames(4), expected);
  EXPECT_EQ(ExportedVoices().voices[0].position, 4u * 1024 + 512);
  EXPECT_EQ(ExportedVoices().voices[2].position, 512u + 4 * 1023);
}

TEST_F(Renderer, OneShotEndsAfterTheFrameThatPassesItsEnd) {
  Install(Ramp(100));
  // Positions 0, 1536, 3072 are read; 3072 is the last sample exactly and is rendered.
  Voice& v = PlaceVoice(0, 0, 3, 1536, false, 1, 1);
  v.state = kVoiceReleased;  // released one-shots keep their full gains
  RenderFrames(10);
  EXPECT_EQ(mixBuffer[0], -3000);
  EXPECT_EQ(mixBuffer[2], -3000 + 15);
  EXPECT_EQ(mixBuffer[4], -3000 + 30);
  for (int j = 3; j < 10; ++j)
    EXPECT_EQ(mixBuffer[2 * j], 0) << j;
  EXPECT_EQ(ExportedVoices().voices[0].active, 0);
  EXPECT_EQ(v.state, kVoiceFree);

  // Step 0 stays on one sample and never ends; unity step ends at its last sample too.
  PlaceVoice(1, 50, 50, 0, false, 1, 0);
  PlaceVoice(2, 98, 99, 1024, false, 0, 1);
  RenderFrames(2205);
  EXPECT_EQ(mixBuffer[2 * 2204], -2500);
  EXPECT_EQ(ExportedVoices().voices[1].active, 1);
  EXPECT_EQ(mixBuffer[1], -2020);
  EXPECT_EQ(mixBuffer[3], -2010);
  EXPECT_EQ(mixBuffer[5], 0);
  EXPECT_EQ(ExportedVoices().voices[2].active, 0);
}

TEST_F(Renderer, EnvelopeTicksOnlyOnWholeBlocksOfTheCall) {
  Install(Ramp(100));
  struct Case {
    std::vector<uint16_t> calls;
    int ticks;
  };
  const Case cases[] = {{{31}, 0},  {{31, 31}, 0}, {{32}, 1},
                        {{100}, 3}, {{441}, 13},   {{100, 100}, 6}};
  for (const Case& c : cases) {
    ResetVoicePool(ExportedSynth());
    Voice& v = PlaceVoice(0, 0, 99, 700, true, 50, 50);
    for (uint16_t frames : c.calls)
      RenderFrames(frames);
    EXPECT_EQ(v.envTicks, kOpenEndedStageTicks - c.ticks) << c.calls.size() << " " << c.calls[0];
  }
}

TEST_F(Renderer, AttackIsSilentUntilItsFirstTick) {
  Install(std::vector<int16_t>(100, 1000));
  Voice& v = PlaceVoice(0, 0, 99, 1024, true, 124, 124);
  v.envStage = kStageAttack;
  v.envLevel = 1;
  v.envTicks = 10;
  v.envStep = 4000.0f;
  RenderFrames(64);
  for (int j = 0; j < 32; ++j)
    ASSERT_EQ(mixBuffer[2 * j], 0) << j;
  EXPECT_EQ(mixBuffer[64], 1000 * ((4001 * 124) >> 15));
}

TEST_F(Renderer, VoicesEndedByTheEnvelope) {
  Install(std::vector<int16_t>(100, 1000));
  // By level: nothing after the tick that found it below 10.
  Voice& quiet = PlaceVoice(0, 0, 99, 1024, true, 100, 0);
  quiet.envStage = kStageRelease;
  quiet.envStep = -80.0f;
  // By stage change (a drum voice whose decay is over): rendered to the end of the call,
  // then skipped.
  Voice& drum = PlaceVoice(1, 0, 99, 1024, true, 0, 100);
  drum.channel = 9;
  drum.envStage = kStageDecay;
  drum.envTicks = 1;
  drum.envStep = -6.0f;
  RenderFrames(96);
  EXPECT_EQ(mixBuffer[2 * 31], 1000 * 50);
  EXPECT_EQ(mixBuffer[2 * 32], 0);
  EXPECT_EQ(ExportedVoices().voices[0].active, 0);
  // Its later ticks in the call go on with its decay: frames 64..95 play at -12 dB.
  EXPECT_EQ(mixBuffer[2 * 95 + 1], 1000 * ((LevelOfDb(-12.0) * 100) >> 15));
  EXPECT_EQ(drum.envLevel, LevelOfDb(-18.0));
  EXPECT_EQ(ExportedVoices().voices[1].active, 0);
  const uint64_t stopped = drum.position;
  RenderFrames(96);
  EXPECT_EQ(drum.position, stopped);
  EXPECT_EQ(mixBuffer[2 * 95 + 1], 0);
}

TEST_F(Renderer, StepLongerThanAShortLoopStaysInsideIt) {
  // A 3-sample loop at step 5000 (4.9 samples per frame): the single subtraction would let
  // the position drift by 1.9 samples a frame, out of the loop and the sample block.
  std::vector<int16_t> samples(20, 0);
  samples[10] = 100;
  samples[11] = 200;
  samples[12] = 300;
  Install(samples);
  Voice& v = PlaceVoice(0, 10, 12, 5000, true, 2, 2);  // effective gain 1
  for (int call = 0; call < 50; ++call) {
    RenderFrames(2205);
    ASSERT_LE(v.position, v.loopEnd);
    ASSERT_GE(v.position + v.loopLength, v.loopEnd);
  }
  // Each frame reads the position folded back into the loop.
  uint64_t p = PositionOfSample(10);
  RenderFrames(64);
  p = v.position;
  ResetVoicePool(ExportedSynth());
  PlaceVoice(0, 10, 12, 5000, true, 2, 2).position = p;
  RenderFrames(8);
  for (int j = 0; j < 8; ++j) {
    const int32_t k = static_cast<int32_t>(SampleIndex(p)), f = Fraction(p);
    const int32_t s0 = samples[k], s1 = samples[k + 1];
    EXPECT_EQ(mixBuffer[2 * j], s0 + (((s1 - s0) * f) >> 10)) << j;
    p += 5000;
    while (p > PositionOfSample(12))
      p -= PositionOfSample(3);
  }
}

TEST_F(Renderer, LoopFromTheBlocksFirstSampleReadsZeroBeforeIt) {
  // Looping samples 0..2 at step 700: a wrap lands up to 1023/1024 sample before sample 0,
  // where the interpolation runs from an implied zero to sample 0.
  Install({1000, 2000, 3000, 4000});
  const uint64_t loopEnd = PositionOfSample(2), loopLength = PositionOfSample(3);
  Voice& v = PlaceVoice(0, 0, 2, 700, true, 2, 2);
  RenderFrames(2205);
  int64_t p = 0;
  int negatives = 0;
  for (int j = 0; j < 2205; ++j) {
    const int64_t k = p >> 10, f = p & 1023;
    const int32_t s0 = k < 0 ? 0 : 1000 * (k + 1);
    const int32_t s1 = 1000 * (k + 2);
    negatives += p < 0;
    ASSERT_EQ(mixBuffer[2 * j], s0 + (((s1 - s0) * f) >> 10)) << j;
    p += 700;
    if (p > static_cast<int64_t>(loopEnd)) p -= loopLength;
  }
  EXPECT_GT(negatives, 0);
  EXPECT_EQ(static_cast<int64_t>(v.position), p);
}

TEST_F(Renderer, ResetVoicesReadNewSamplesAtTheSameAddress) {
  // A 100-sample loop whose sample before it repeats its last: the renderer reads on past its
  // wraps from a copy of it. After a reset, new samples in the same block are what plays.
  std::vector<int16_t> samples = Ramp(200);
  samples[49] = samples[149];
  Install(samples);
  for (int16_t sign : {1, -1}) {
    for (size_t k = 0; k < samples.size(); ++k)
      ExportedBlocks().bank.samples.sampleMemory[k] = static_cast<int16_t>(sign * samples[k]);
    ResetVoicePool(ExportedSynth());
    PlaceVoice(0, 50, 149, 700, true, 2, 2);  // effective gain 1
    RenderFrames(1000);
    uint64_t p = PositionOfSample(50);
    for (int j = 0; j < 1000; ++j) {
      const int32_t k = static_cast<int32_t>(SampleIndex(p)), f = Fraction(p);
      const int32_t s0 = sign * samples[k], s1 = sign * samples[k + 1];
      ASSERT_EQ(mixBuffer[2 * j], s0 + (((s1 - s0) * f) >> 10))
          << "sign " << sign << " frame " << j;
      p += 700;
      if (p > PositionOfSample(149)) p -= PositionOfSample(100);
    }
  }
}

TEST_F(Renderer, FrameCountZeroTouchesNothing) {
  Install(Ramp(100));
  Voice& v = PlaceVoice(0, 0, 99, 700, true, 50, 50);
  mixBuffer[0] = 12345;
  RenderFrames(0);
  EXPECT_EQ(mixBuffer[0], 12345);
  EXPECT_EQ(v.position, 0u);
  EXPECT_EQ(v.envTicks, kOpenEndedStageTicks);
}

TEST_F(Renderer, MuteClearsAndHoldsEveryVoice) {
  Install(Ramp(100));
  Voice& v = PlaceVoice(0, 0, 99, 700, true, 50, 50);
  mixBuffer[5] = 777;
  ExportedSettings().volumeMute.store(1);
  RenderFrames(100);
  for (int e = 0; e < 200; ++e)
    ASSERT_EQ(mixBuffer[e], 0) << e;
  EXPECT_EQ(v.position, 0u);
  EXPECT_EQ(v.envTicks, kOpenEndedStageTicks);
  ExportedSettings().volumeMute.store(0);
  RenderFrames(100);
  EXPECT_EQ(v.position, 70000u);
}

TEST_F(Renderer, TimeBudgetStopsTheScan) {
  Install(std::vector<int16_t>(3000, 100));
  struct Case {
    uint16_t frames;
    int rendered;  // voices rendered when each clock reading moves on by 26 ms
  };
  // The first voice check reads 26 ms: over the 25 ms of a long call, within the 30 ms of a
  // short one; the second reads 52 ms.
  const Case cases[] = {{1001, 0}, {1000, 1}};
  for (const Case& c : cases) {
    ResetVoicePool(ExportedSynth());
    PlaceVoice(3, 0, 2999, 1024, false, 1, 0);
    PlaceVoice(7, 0, 2999, 1024, false, 1, 0);
    SetVirtualClock(0);
    SetVirtualClockStep(26);
    RenderFrames(c.frames);
    ClearVirtualClock();
    EXPECT_EQ(mixBuffer[0], 100 * c.rendered) << c.frames;
    EXPECT_EQ(ExportedVoices().voices[3].position, c.rendered >= 1 ? PositionOfSample(c.frames) : 0)
        << c.frames;
    EXPECT_EQ(ExportedVoices().voices[7].position, 0u) << c.frames;  // skipped, kept where it was
  }
}

TEST_F(Renderer, OneShotIsNeverModulated) {
  Install(Ramp(3000));
  Voice& v = PlaceVoice(0, 0, 2999, 1000, false, 1, 1);
  v.lfoFlags = 3;
  v.lfoInterval = 1;
  v.lfoPeriod = 8;
  v.lfoPitchStep = 50;
  RenderFrames(640);
  EXPECT_EQ(ExportedVoices().voices[0].step, 1000);
  EXPECT_EQ(ExportedVoices().voices[0].lfoCounter, 0);
}

TEST_F(Renderer, PlaysSamplesBeyondThe32BitPositionRange) {
  // Sample 4,200,000 lies past 2^32 / 1024; a 32-bit position would wrap to sample 5696.
  constexpr uint32_t kFar = 4200000;
  std::vector<int16_t> samples(kFar + 10, 0);
  samples[kFar] = 1111;
  samples[kFar + 1] = 2222;
  samples[kFar + 2] = 3333;
  Install(std::move(samples));
  PlaceVoice(0, kFar, kFar + 2, 1024, false, 1, 0);
  PlaceVoice(1, kFar, kFar + 2, 512, true, 0, 2);
  RenderFrames(3);
  const std::vector<int32_t> expected = {1111, 1111, 2222, 1666, 3333, 2222};
  EXPECT_EQ(MixFrames(3), expected);
  EXPECT_EQ(ExportedVoices().voices[0].active, 0);
}
