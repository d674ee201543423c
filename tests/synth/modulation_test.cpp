// The modulation oscillator's excursion pattern, with and without a delay, and its effect on
// pitch step and gains.
#include <gtest/gtest.h>

#include <utility>
#include <vector>

#include "engine/exported_engine.h"
#include "synth/channel_state.h"
#include "synth/modulation.h"
#include "synth/voice_pool.h"
#include "synth_fixture.h"

namespace {
constexpr uint16_t kBase = 1000;
constexpr int16_t kPitchStep = 3;
constexpr int8_t kDepthStep = 2;

void StartModulatedVoice(int16_t delay, int16_t interval, uint8_t flags = 3) {
  Voice& v = ExportedVoices().voices[0];
  v.state = kVoiceSounding;
  v.channel = 0;
  v.velocity = 127;
  v.gainLeft = 60;  // as note start gives at velocity 127, centre
  v.gainRight = 61;
  v.baseStep = kBase;
  ExportedVoices().voices[0].step = kBase;
  v.lfoFlags = flags;
  v.lfoDelay = delay;
  v.lfoInterval = interval;
  v.lfoPeriod = static_cast<int16_t>(8 * interval);
  v.lfoPitchStep = kPitchStep;
  v.lfoDepthStep = kDepthStep;
  v.lfoPercent = 100;
  ExportedVoices().voices[0].lfoCounter = 0;
  ExportedVoices().voices[0].lfoFirstHalf = 1;
}

// Offset in region steps at each tick, joined linearly between the turning points.
std::vector<int> Pattern(const std::vector<std::pair<int, int>>& turns) {
  std::vector<int> offsets;
  for (size_t k = 1; k < turns.size(); ++k) {
    auto [t0, o0] = turns[k - 1];
    auto [t1, o1] = turns[k];
    for (int t = t0 + 1; t <= t1; ++t)
      offsets.push_back(o0 + (o1 - o0) * (t - t0) / (t1 - t0));
  }
  return offsets;
}
}  // namespace

using Modulation = SynthTest;

TEST_F(Modulation, TriangleOverTheFirst64Ticks) {
  struct Case {
    int16_t delay;
    std::vector<std::pair<int, int>> turns;
  };
  const Case cases[] = {
      {0, {{0, 0}, {8, 8}, {16, 0}, {32, 16}, {48, 0}, {64, 16}}},
      {5, {{0, 0}, {4, 0}, {8, 4}, {16, -4}, {32, 12}, {48, -4}, {64, 12}}},
      // A delay past the first turning points: the first reversal is at 24, the next at 32.
      {20, {{0, 0}, {19, 0}, {24, 5}, {32, -3}, {48, 13}, {64, -3}}},
  };
  for (const Case& c : cases) {
    StartModulatedVoice(c.delay, 1);
    const std::vector<int> offsets = Pattern(c.turns);
    ASSERT_EQ(offsets.size(), 64u);
    for (int t = 1; t <= 64; ++t) {
      StepModulation(ExportedVoices().voices[0], ExportedSynth().channels);
      const int offset = offsets[t - 1];
      ASSERT_EQ(ExportedVoices().voices[0].step, kBase + kPitchStep * offset)
          << "delay " << c.delay << " tick " << t;
      const int percent = 100 + kDepthStep * offset;
      ASSERT_EQ(ExportedVoices().voices[0].lfoPercent, percent)
          << "delay " << c.delay << " tick " << t;
      ASSERT_EQ(ExportedVoices().voices[0].gainLeft, 60 * percent / 100)
          << "delay " << c.delay << " tick " << t;
      ASSERT_EQ(ExportedVoices().voices[0].gainRight, 61 * percent / 100)
          << "delay " << c.delay << " tick " << t;
    }
  }
}

TEST_F(Modulation, UpdatesEveryIntervalAndSwitchesAreIndependent) {
  StartModulatedVoice(0, 2, kLfoPitch);
  ExportedVoices().voices[0].gainLeft = 7;
  for (int t = 1; t <= 16; ++t) {
    StepModulation(ExportedVoices().voices[0], ExportedSynth().channels);
    // Updates at even ticks only; first reversal at 16, so the offset climbs to 8.
    ASSERT_EQ(ExportedVoices().voices[0].step, kBase + kPitchStep * (t / 2)) << t;
  }
  EXPECT_EQ(ExportedVoices().voices[0].gainLeft, 7);  // no amplitude modulation
  EXPECT_EQ(ExportedVoices().voices[0].lfoPeriod, 32);
  EXPECT_EQ(ExportedVoices().voices[0].lfoPitchStep, -kPitchStep);
}

TEST_F(Modulation, AmplitudeFollowsTheChannelAtEachUpdate) {
  StartModulatedVoice(0, 1, kLfoAmplitude);
  StepModulation(ExportedVoices().voices[0], ExportedSynth().channels);
  EXPECT_EQ(ExportedVoices().voices[0].gainLeft, 60 * 102 / 100);
  ExportedSynth().channels[0].pan = 0;
  ExportedSynth().channels[0].expression = 64;
  StepModulation(ExportedVoices().voices[0], ExportedSynth().channels);
  EXPECT_EQ(ExportedVoices().voices[0].gainLeft,
            ChannelGain(ExportedSynth().channels, 0, 0, 127) * 104 / 100);
  EXPECT_EQ(ExportedVoices().voices[0].gainRight, 0);
  EXPECT_EQ(ExportedVoices().voices[0].step, kBase);  // no pitch modulation
}

TEST_F(Modulation, StandsStillWhenFreeOrWithoutFlagsOrPeriod) {
  StartModulatedVoice(0, 1);
  ExportedVoices().voices[0].state = kVoiceFree;
  StepModulation(ExportedVoices().voices[0], ExportedSynth().channels);
  EXPECT_EQ(ExportedVoices().voices[0].lfoCounter, 0);
  EXPECT_EQ(ExportedVoices().voices[0].step, kBase);

  StartModulatedVoice(0, 0);  // interval 0: no updates, and period 0: no reversals
  for (int t = 0; t < 40; ++t)
    StepModulation(ExportedVoices().voices[0], ExportedSynth().channels);
  EXPECT_EQ(ExportedVoices().voices[0].lfoCounter, 40);
  EXPECT_EQ(ExportedVoices().voices[0].step, kBase);
  EXPECT_EQ(ExportedVoices().voices[0].lfoPitchStep, kPitchStep);

  StartModulatedVoice(0, -1);  // a negative interval acts as its magnitude
  for (int t = 0; t < 8; ++t)
    StepModulation(ExportedVoices().voices[0], ExportedSynth().channels);
  EXPECT_EQ(ExportedVoices().voices[0].step, kBase + 8 * kPitchStep);
  EXPECT_EQ(ExportedVoices().voices[0].lfoPitchStep, -kPitchStep);
}

// A run of ticks carries the counter's place between multiples from tick to tick instead of
// dividing: it must leave the voice, and report after each tick, what single ticks do. Runs of
// many lengths in turn, over delays, intervals of either sign or none, a half period that
// doubles inside a run and one that overflows when it does, and a counter about to wrap past
// 2^31.
TEST_F(Modulation, RunsOfTicksMatchSingleTicks) {
  struct Case {
    int16_t delay, interval;
    uint8_t flags;
    int32_t counter;
    int16_t period;
  };
  const Case cases[] = {
      {0, 1, 3, 0, 8},
      {5, 2, 3, 0, 16},
      {20, 1, kLfoAmplitude, 0, 8},
      {0, 3, kLfoPitch, 0, 24},
      {0, -3, 3, 0, -24},
      {0, 0, 3, 0, 0},
      {-7, 4, 3, -50, 32},
      {0, 7, 3, 19990, 20000},         // the doubled half period wraps negative
      {0, 5, 3, INT32_MAX - 100, 40},  // the counter wraps inside a run
      {0, 1, 3, INT32_MAX - 1, -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << "delay " << c.delay << " interval " << c.interval
                                      << " counter " << c.counter << " period " << c.period);
    StartModulatedVoice(c.delay, c.interval, c.flags);
    ExportedVoices().voices[0].lfoPeriod = c.period;
    ExportedVoices().voices[0].lfoCounter = c.counter;
    static VoicePool single;
    single = ExportedVoices();
    int tick = 0;
    for (const uint32_t count : {69u, 1u, 2u, 33u, 68u, 5u, 17u, 69u, 3u, 64u, 69u, 1u, 69u}) {
      ModulatedTick after[69];
      std::swap(single, ExportedVoices());
      std::vector<ModulatedTick> singles;
      for (uint32_t k = 0; k < count; ++k) {
        StepModulation(ExportedVoices().voices[0], ExportedSynth().channels);
        singles.push_back({ExportedVoices().voices[0].step, ExportedVoices().voices[0].gainLeft,
                           ExportedVoices().voices[0].gainRight});
      }
      std::swap(single, ExportedVoices());
      StepModulationRun(ExportedVoices().voices[0], ExportedSynth().channels, count, after);
      for (uint32_t k = 0; k < count; ++k, ++tick) {
        ASSERT_EQ(after[k].step, singles[k].step) << "tick " << tick;
        ASSERT_EQ(after[k].gainLeft, singles[k].gainLeft) << "tick " << tick;
        ASSERT_EQ(after[k].gainRight, singles[k].gainRight) << "tick " << tick;
      }
      const Voice& a = ExportedVoices().voices[0];
      const Voice& b = single.voices[0];
      ASSERT_EQ(ExportedVoices().voices[0].lfoCounter, single.voices[0].lfoCounter);
      ASSERT_EQ(ExportedVoices().voices[0].lfoFirstHalf, single.voices[0].lfoFirstHalf);
      ASSERT_EQ(ExportedVoices().voices[0].step, single.voices[0].step);
      ASSERT_EQ(a.lfoPeriod, b.lfoPeriod);
      ASSERT_EQ(a.lfoPitchStep, b.lfoPitchStep);
      ASSERT_EQ(a.lfoDepthStep, b.lfoDepthStep);
      ASSERT_EQ(a.lfoPercent, b.lfoPercent);
      ASSERT_EQ(a.gainLeft, b.gainLeft);
      ASSERT_EQ(a.gainRight, b.gainRight);
    }
  }
}
