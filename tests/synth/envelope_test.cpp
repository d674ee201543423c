// Envelope stage timings, priorities, the end threshold, the drum channel's early end, the
// decibel curve and decibel runs taken in one go.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <random>
#include <vector>

#include "synth/envelope.h"
#include "synth/level_curve.h"
#include "synth/level_curve_batch.h"
#include "synth/voice_pool.h"
#include "synth/voice_renderer.h"
#include "synth_fixture.h"

namespace {
// Voice 0 as note start leaves it for a melodic Region with these envelope values.
Voice& StartVoice(int32_t attack, float attackStep, int32_t decay, float decayStep,
                  float releaseStep, uint8_t channel = 0) {
  Voice& v = voicePool.voices[0];
  v.channel = channel;
  v.state = kVoiceSounding;
  v.priority = kStartPriority;
  v.attackTicks = attack;
  v.attackStep = attackStep;
  v.decayTicks = decay;
  v.decayStep = decayStep;
  v.releaseStep = releaseStep;
  if (attack != 0) {
    v.envStage = kStageAttack;
    v.envLevel = 1;
    v.envTicks = static_cast<int16_t>(attack);
    v.envStep = attackStep;
  } else if (decay != 0) {
    v.envStage = kStageDecay;
    v.envLevel = 16384;
    v.envDb = 0.0f;
    v.envTicks = static_cast<int16_t>(decay);
    v.envStep = decayStep;
  } else {
    v.envStage = kStageSustain;
    v.envLevel = 16384;
    v.envDb = 0.0f;
    v.envTicks = 32767;
    v.envStep = 0.0f;
  }
  voicePool.voiceActive[0] = 1;
  return v;
}

// Runs n ticks; returns how many reported the end by level (stops at the first).
int Ticks(int n) {
  for (int t = 1; t <= n; ++t) {
    if (EnvelopeTick(0)) return t;
  }
  return 0;
}
}  // namespace

using Envelope = SynthTest;

TEST_F(Envelope, AttackMakesAMinusOneStepsThenDecayStepsAtOnce) {
  Voice& v = StartVoice(5, 100.7f, 4, -0.5f, -1.0f);
  const int16_t expected[] = {101, 201, 301, 401};  // truncated step 100
  for (int16_t level : expected) {
    ASSERT_FALSE(EnvelopeTick(0));
    EXPECT_EQ(v.envLevel, level);
  }
  EXPECT_EQ(v.priority, 254);
  ASSERT_FALSE(EnvelopeTick(0));  // tick 5: decay, with its first step applied
  EXPECT_EQ(v.envStage, kStageDecay);
  EXPECT_EQ(v.envLevel, 15467);  // trunc(16384 * 10^(-0.5 * 0.05))
  EXPECT_EQ(v.priority, 253);
  EXPECT_EQ(v.envTicks, 4);
}

TEST_F(Envelope, DecayFromAttackMakesDStepsFromNoteStartDMinusOne) {
  // Four float steps of -0.7 dB: envDb -2.8 (as a float), level 11869.
  Voice& a = StartVoice(1, 0.0f, 4, -0.7f, 0.0f);
  Ticks(1 + 4);
  EXPECT_EQ(a.envStage, kStageSustain);
  EXPECT_FLOAT_EQ(a.envDb, -2.8f);
  EXPECT_EQ(a.envLevel, 11869);
  EXPECT_EQ(a.priority, 254 - 1 - 5);
  Ticks(100);
  EXPECT_EQ(a.envLevel, 11869);  // sustain holds

  Voice& d = StartVoice(0, 0.0f, 5, -0.7f, 0.0f);
  Ticks(5);
  EXPECT_EQ(d.envStage, kStageSustain);
  EXPECT_EQ(d.envLevel, 11869);
  EXPECT_EQ(d.priority, 254 - 5);
}

TEST_F(Envelope, AttackEdgeCases) {
  // A truncated step of 8 reaches only level 9 and ends the voice at the first tick.
  StartVoice(2, 8.9f, 5, -1.0f, -1.0f);
  EXPECT_EQ(Ticks(1), 1);
  EXPECT_EQ(voicePool.voiceActive[0], 0);
  EXPECT_EQ(voicePool.voices[0].state, kVoiceFree);

  // An attack of one tick makes no linear step.
  Voice& one = StartVoice(1, 5000.0f, 3, 0.0f, -1.0f);
  EXPECT_FALSE(EnvelopeTick(0));
  EXPECT_EQ(one.envStage, kStageDecay);
  EXPECT_EQ(one.envLevel, 16384);  // decay step 0 holds 0 dB

  // An attack without decay ends the voice when it is over, level untouched by the end.
  Voice& noDecay = StartVoice(3, 1000.0f, 0, 0.0f, -1.0f);
  EXPECT_EQ(Ticks(2), 0);
  EXPECT_FALSE(EnvelopeTick(0));
  EXPECT_EQ(noDecay.state, kVoiceFree);
  EXPECT_EQ(voicePool.voiceActive[0], 0);
  EXPECT_EQ(noDecay.envLevel, 3001);

  // Climbing past 32767 wraps negative and ends the voice.
  StartVoice(100, 20000.0f, 0, 0.0f, 0.0f);
  EXPECT_EQ(Ticks(2), 2);
}

TEST_F(Envelope, SustainRenewsEvery32767TicksLoweringPriorityByFive) {
  Voice& v = StartVoice(0, 0.0f, 0, 0.0f, -1.0f);
  v.priority = 3;
  Ticks(32766);
  EXPECT_EQ(v.priority, 3);
  EXPECT_FALSE(EnvelopeTick(0));
  EXPECT_EQ(v.priority, 254);  // 3 - 5 modulo 256
  EXPECT_EQ(v.envStage, kStageSustain);
  EXPECT_EQ(v.envTicks, 32767);
  EXPECT_EQ(v.envLevel, 16384);
}

TEST_F(Envelope, ReleaseFallsToTheFloorOrEndsAfter32767Ticks) {
  StartVoice(0, 0.0f, 0, 0.0f, -1.0f);
  ReleaseVoice(0);
  EXPECT_EQ(Ticks(100), 65);  // 16384 * 10^(-65/20) is below 10, at -64 dB it is not
  EXPECT_EQ(voicePool.voices[0].state, kVoiceFree);

  Voice& flat = StartVoice(0, 0.0f, 0, 0.0f, 0.0f);
  ReleaseVoice(0);
  EXPECT_EQ(Ticks(32766), 0);
  EXPECT_EQ(voicePool.voiceActive[0], 1);
  EXPECT_FALSE(EnvelopeTick(0));
  EXPECT_EQ(voicePool.voiceActive[0], 0);
  EXPECT_EQ(flat.envLevel, 16384);
}

TEST_F(Envelope, ReleaseContinuesFromWhereTheNoteStands) {
  // From sustain: the decay's accumulator.
  Voice& v = StartVoice(0, 0.0f, 5, -0.7f, -2.0f);
  Ticks(5);
  ReleaseVoice(0);
  EXPECT_FALSE(EnvelopeTick(0));
  EXPECT_EQ(v.envLevel, 9428);  // trunc(16384 * 10^((-2.8 - 2.0) / 20))

  // From the attack: the decibel value of the attack's level, whatever the slot held before.
  Voice& a = StartVoice(10, 100.0f, 5, -0.7f, -2.0f);
  a.envDb = 0.0f;
  Ticks(4);
  ASSERT_EQ(a.envLevel, 401);
  ReleaseVoice(0);
  EXPECT_FALSE(EnvelopeTick(0));
  EXPECT_EQ(a.envLevel, 318);  // 401 * 10^(-2/20) = 318.5
}

TEST_F(Envelope, DrumVoicesEndAtTheirFirstStageChange) {
  struct Case {
    int32_t attack, decay;
    int ticks;
  };
  const Case cases[] = {{4, 6, 4}, {0, 6, 6}, {0, 0, 32767}};
  for (const Case& c : cases) {
    Voice& v = StartVoice(c.attack, 1000.0f, c.decay, -0.1f, -1.0f, 9);
    const uint8_t stage = v.envStage;
    Ticks(c.ticks - 1);
    EXPECT_EQ(voicePool.voiceActive[0], 1) << c.attack << " " << c.decay;
    EXPECT_FALSE(EnvelopeTick(0));
    EXPECT_EQ(voicePool.voiceActive[0], 0) << c.attack << " " << c.decay;
    EXPECT_EQ(v.state, kVoiceFree);
    EXPECT_EQ(v.envStage, stage);
  }
}

TEST_F(Envelope, LevelConversionKeepsTheLow16BitsOfTheTruncation) {
  EXPECT_EQ(LevelOfDb(0.0), 16384);
  EXPECT_EQ(LevelOfDb(-0.5), 15467);
  EXPECT_EQ(LevelOfDb(6.0), 32690);
  EXPECT_EQ(LevelOfDb(7.0), static_cast<int16_t>(36679));  // wraps negative
  EXPECT_EQ(TruncateToLow16(-3.9), -3);
  EXPECT_EQ(TruncateToLow16(65536.0 * 4 + 5.5), 5);
  EXPECT_EQ(TruncateToLow16(1e300), 0);
  EXPECT_EQ(TruncateToLow16(-(4294967296.0 * 8 + 70000.0)), -4464);
}

TEST_F(Envelope, FastLevelCurveAgreesWithThePowFormula) {
  auto byPow = [](double db) { return TruncateToLow16(16384.0 * std::pow(10.0, db * 0.05)); };
  // Sums as decay and release form them: float accumulators plus float steps, in double.
  std::mt19937 rng(5);
  std::uniform_real_distribution<float> accumulator(-130.0f, 12.0f), step(-3.0f, 0.5f);
  for (int n = 0; n < 2000000; ++n) {
    const double db = static_cast<double>(accumulator(rng)) + static_cast<double>(step(rng));
    ASSERT_EQ(LevelOfDb(db), byPow(db)) << db;
  }
  // Every whole level from 10 to 32767 and its neighbours, where truncation is closest to
  // changing.
  for (int level = 10; level < 32768; ++level) {
    const double db = 20.0 * std::log10(level / 16384.0);
    for (double near : {std::nextafter(db, -1e9), db, std::nextafter(db, 1e9)}) {
      ASSERT_EQ(LevelOfDb(near), byPow(near)) << near;
    }
  }
}

TEST_F(Envelope, BatchedLevelCurveAgreesWithTheScalarOne) {
  std::mt19937 rng(11);
  std::uniform_real_distribution<double> spread(-140.0, 14.0);
  std::vector<double> db;
  for (int n = 0; n < 100000; ++n)
    db.push_back(spread(rng));
  // Every whole level and its neighbours (the guard's pow path), the fast range's edges and
  // values outside it.
  for (int level = 10; level < 32768; ++level) {
    const double whole = 20.0 * std::log10(level / 16384.0);
    for (double near : {std::nextafter(whole, -1e9), whole, std::nextafter(whole, 1e9)})
      db.push_back(near);
  }
  for (double edge :
       std::initializer_list<double>{-120.41199826559247, 11.4394, -1e300, 1e300, 0.0, -0.0,
                                     HUGE_VAL, -HUGE_VAL, std::nan(""), 40.0, -200.0})
    db.push_back(edge);
  db.push_back(1.0);  // a count that is no multiple of four leaves a tail
  std::vector<int16_t> expected(db.size()), scalar(db.size(), 7), avx2(db.size(), 7);
  for (size_t k = 0; k < db.size(); ++k)
    expected[k] = LevelOfDb(db[k]);
  LevelsOfDb(db.data(), scalar.data(), static_cast<uint32_t>(db.size()));
  EXPECT_EQ(scalar, expected);
#if defined(QUAVELOX_HAS_AVX2_LEVELS)
  if (!RenderKernelAvailable(RenderKernel::kAvx2)) GTEST_SKIP() << "the processor lacks AVX2";
  LevelsOfDbAvx2(db.data(), avx2.data(), static_cast<uint32_t>(db.size()));
  EXPECT_EQ(avx2, expected);
#endif
}

// A decibel run taken through its sums and a batch conversion leaves the voice as the same
// number of EnvelopeTick calls do, with the same levels and the same tick ending it.
TEST_F(Envelope, DecibelRunMatchesTickByTick) {
  struct Case {
    uint8_t stage;
    float db, step;
    int16_t ticks;
  };
  std::vector<Case> cases = {
      {kStageDecay, 0.0f, -0.5f, 200},            // reaches the floor inside the run
      {kStageRelease, -3.0f, -1.7f, 32767},       // release down to the floor
      {kStageDecay, -20.0f, 1e-7f, 100},          // a step below half an ulp of the accumulator
      {kStageDecay, -20.0f, 9.5367432e-7f, 100},  // half an ulp: ties in the float chain
      {kStageDecay, 6.0f, 0.3f, 60},              // rising past 0 dB, levels wrapping negative
      {kStageDecay, 3.0e38f, 3.0e38f, 20},        // the accumulator overflows to infinity
      {kStageDecay, -1.0f, NAN, 20},              // a NaN step ends the voice at once
      {kStageRelease, -64.0f, -0.01f, 3},         // a run cut short by the coming stage change
  };
  std::mt19937 rng(3);
  std::uniform_real_distribution<float> db(-70.0f, 10.0f), mantissa(-1.0f, 1.0f);
  std::uniform_int_distribution<int> exponent(-30, 2);
  for (int n = 0; n < 3000; ++n) {
    cases.push_back({kStageDecay, db(rng), std::ldexp(mantissa(rng), exponent(rng)), 69});
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << "db " << c.db << " step " << c.step);
    Voice& v = StartVoice(0, 0.0f, 1000, c.step, c.step);
    v.envStage = c.stage;
    v.envDb = c.db;
    v.envStep = c.step;
    v.envTicks = c.ticks;
    const Voice start = v;
    constexpr uint32_t kLimit = 68;
    const uint32_t run = envelope_detail::DecibelRunTicks(0, kLimit);
    ASSERT_EQ(run, std::min<uint32_t>(kLimit, static_cast<uint32_t>(c.ticks - 1)));

    std::vector<int16_t> tickLevels;
    bool tickEnded = false;
    while (tickLevels.size() < run && !tickEnded) {
      tickEnded = EnvelopeTick(0);
      tickLevels.push_back(v.envLevel);
    }
    const Voice afterTicks = v;

    v = start;
    voicePool.voiceActive[0] = 1;
    std::vector<double> sums(run);
    std::vector<int16_t> levels(run);
    envelope_detail::DecibelRunSums(0, run, sums.data());
    LevelsOfDb(sums.data(), levels.data(), run);
    bool ended = false;
    const uint32_t taken =
        envelope_detail::TakeDecibelRun(0, sums.data(), levels.data(), run, &ended);
    ASSERT_EQ(taken, tickLevels.size());
    EXPECT_EQ(ended, tickEnded);
    EXPECT_TRUE(std::equal(tickLevels.begin(), tickLevels.end(), levels.begin()));
    if (ended) v.state = kVoiceFree;  // the caller frees it
    EXPECT_EQ(v.envTicks, afterTicks.envTicks);
    EXPECT_EQ(v.envLevel, afterTicks.envLevel);
    EXPECT_EQ(std::memcmp(&v.envDb, &afterTicks.envDb, sizeof v.envDb), 0);  // NaN bits too
    EXPECT_EQ(v.state, afterTicks.state);
    EXPECT_EQ(v.envStage, afterTicks.envStage);
  }
}
