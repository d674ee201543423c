// Envelope stage timings, priorities, the end threshold, the drum channel's early end, the
// decibel curve, and stretches of ticks taken in one go.
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <random>
#include <vector>

#include "engine/exported_engine.h"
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
  Voice& v = ExportedVoices().voices[0];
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
  ExportedVoices().voices[0].active = 1;
  return v;
}

// Runs n ticks; returns how many reported the end by level (stops at the first).
int Ticks(int n) {
  for (int t = 1; t <= n; ++t) {
    if (EnvelopeTick(ExportedVoices().voices[0])) return t;
  }
  return 0;
}
}  // namespace

using Envelope = SynthTest;

TEST_F(Envelope, AttackMakesAMinusOneStepsThenDecayStepsAtOnce) {
  Voice& v = StartVoice(5, 100.7f, 4, -0.5f, -1.0f);
  const int16_t expected[] = {101, 201, 301, 401};  // truncated step 100
  for (int16_t level : expected) {
    ASSERT_FALSE(EnvelopeTick(ExportedVoices().voices[0]));
    EXPECT_EQ(v.envLevel, level);
  }
  EXPECT_EQ(v.priority, 254);
  ASSERT_FALSE(
      EnvelopeTick(ExportedVoices().voices[0]));  // tick 5: decay, with its first step applied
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
  EXPECT_EQ(ExportedVoices().voices[0].active, 0);
  EXPECT_EQ(ExportedVoices().voices[0].state, kVoiceFree);

  // An attack of one tick makes no linear step.
  Voice& one = StartVoice(1, 5000.0f, 3, 0.0f, -1.0f);
  EXPECT_FALSE(EnvelopeTick(ExportedVoices().voices[0]));
  EXPECT_EQ(one.envStage, kStageDecay);
  EXPECT_EQ(one.envLevel, 16384);  // decay step 0 holds 0 dB

  // An attack without decay ends the voice when it is over, level untouched by the end.
  Voice& noDecay = StartVoice(3, 1000.0f, 0, 0.0f, -1.0f);
  EXPECT_EQ(Ticks(2), 0);
  EXPECT_FALSE(EnvelopeTick(ExportedVoices().voices[0]));
  EXPECT_EQ(noDecay.state, kVoiceFree);
  EXPECT_EQ(ExportedVoices().voices[0].active, 0);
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
  EXPECT_FALSE(EnvelopeTick(ExportedVoices().voices[0]));
  EXPECT_EQ(v.priority, 254);  // 3 - 5 modulo 256
  EXPECT_EQ(v.envStage, kStageSustain);
  EXPECT_EQ(v.envTicks, 32767);
  EXPECT_EQ(v.envLevel, 16384);
}

TEST_F(Envelope, ReleaseFallsToTheFloorOrEndsAfter32767Ticks) {
  StartVoice(0, 0.0f, 0, 0.0f, -1.0f);
  ReleaseVoice(ExportedVoices().voices[0]);
  EXPECT_EQ(Ticks(100), 65);  // 16384 * 10^(-65/20) is below 10, at -64 dB it is not
  EXPECT_EQ(ExportedVoices().voices[0].state, kVoiceFree);

  Voice& flat = StartVoice(0, 0.0f, 0, 0.0f, 0.0f);
  ReleaseVoice(ExportedVoices().voices[0]);
  EXPECT_EQ(Ticks(32766), 0);
  EXPECT_EQ(ExportedVoices().voices[0].active, 1);
  EXPECT_FALSE(EnvelopeTick(ExportedVoices().voices[0]));
  EXPECT_EQ(ExportedVoices().voices[0].active, 0);
  EXPECT_EQ(flat.envLevel, 16384);
}

TEST_F(Envelope, ReleaseContinuesFromWhereTheNoteStands) {
  // From sustain: the decay's accumulator.
  Voice& v = StartVoice(0, 0.0f, 5, -0.7f, -2.0f);
  Ticks(5);
  ReleaseVoice(ExportedVoices().voices[0]);
  EXPECT_FALSE(EnvelopeTick(ExportedVoices().voices[0]));
  EXPECT_EQ(v.envLevel, 9428);  // trunc(16384 * 10^((-2.8 - 2.0) / 20))

  // From the attack: the decibel value of the attack's level, whatever the slot held before.
  Voice& a = StartVoice(10, 100.0f, 5, -0.7f, -2.0f);
  a.envDb = 0.0f;
  Ticks(4);
  ASSERT_EQ(a.envLevel, 401);
  ReleaseVoice(ExportedVoices().voices[0]);
  EXPECT_FALSE(EnvelopeTick(ExportedVoices().voices[0]));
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
    EXPECT_EQ(ExportedVoices().voices[0].active, 1) << c.attack << " " << c.decay;
    EXPECT_FALSE(EnvelopeTick(ExportedVoices().voices[0]));
    EXPECT_EQ(ExportedVoices().voices[0].active, 0) << c.attack << " " << c.decay;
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
  std::vector<int16_t> expected(db.size());
  for (size_t k = 0; k < db.size(); ++k)
    expected[k] = LevelOfDb(db[k]);
  struct Form {
    const char* name;
    void (*levelsOfDb)(const double*, int16_t*, uint32_t);
  };
  std::vector<Form> forms = {{"scalar", LevelsOfDb}};
#if defined(QUAVELOX_HAS_AVX2_LEVELS)
  if (RenderKernelAvailable(RenderKernel::kAvx2)) forms.push_back({"avx2", LevelsOfDbAvx2});
#endif
#if defined(QUAVELOX_HAS_AVX512_LEVELS)
  if (RenderKernelAvailable(RenderKernel::kAvx512)) forms.push_back({"avx512", LevelsOfDbAvx512});
#endif
  for (const Form& form : forms) {
    SCOPED_TRACE(form.name);
    std::vector<int16_t> levels(db.size(), 7);
    form.levelsOfDb(db.data(), levels.data(), static_cast<uint32_t>(db.size()));
    EXPECT_EQ(levels, expected);
    // Short runs, whose last group overlaps the one before or which have no whole group: every
    // level written, nothing past the run.
    for (uint32_t count = 0; count <= 21; ++count) {
      std::vector<int16_t> run(count + 1, 7);
      form.levelsOfDb(db.data() + 5, run.data(), count);
      for (uint32_t k = 0; k < count; ++k)
        ASSERT_EQ(run[k], expected[5 + k]) << "count " << count << " level " << k;
      EXPECT_EQ(run[count], 7) << "count " << count;
    }
  }
}

// The decibel curves a render kernel converts a run's levels with.
struct ScalarCurve {
  static void LevelsOfDb(const double* db, int16_t* levels, uint32_t count) {
    ::LevelsOfDb(db, levels, count);
  }
};
EnvelopeRun ScalarRun(uint32_t limit, int16_t* levels) {
  return TakeEnvelopeRun<ScalarCurve>(ExportedVoices().voices[0], limit, levels);
}
#if defined(QUAVELOX_HAS_AVX2_LEVELS)
struct Avx2Curve {
  __attribute__((target("avx2"))) static void LevelsOfDb(const double* db, int16_t* levels,
                                                         uint32_t count) {
    LevelsOfDbAvx2(db, levels, count);
  }
};
// Compiled for AVX2 and flattened, as the renderer runs it.
__attribute__((target("avx2"), flatten)) EnvelopeRun Avx2Run(uint32_t limit, int16_t* levels) {
  return TakeEnvelopeRun<Avx2Curve>(ExportedVoices().voices[0], limit, levels);
}
#endif
#if defined(QUAVELOX_HAS_AVX512_LEVELS)
struct Avx512Curve {
  __attribute__((target("avx2,avx512f"))) static void LevelsOfDb(const double* db, int16_t* levels,
                                                                 uint32_t count) {
    LevelsOfDbAvx512(db, levels, count);
  }
};
__attribute__((target("avx2,avx512f"), flatten)) EnvelopeRun Avx512Run(uint32_t limit,
                                                                       int16_t* levels) {
  return TakeEnvelopeRun<Avx512Curve>(ExportedVoices().voices[0], limit, levels);
}
#endif

// What the level memo holds before the run: nothing, what one EnvelopeTick leaves, the sum and
// level of the coming tick without that tick (a slot whose float accumulator the tick would
// still change, as -0.0 becomes +0.0), or that with the voice at another level (a release from
// the attack, whose level its decibel value only approximates).
enum class Memo { kCold, kWarm, kPrimed, kOtherLevel };

// A stretch of ticks taken at once leaves the voice as the same number of EnvelopeTick calls
// do, with the same levels and the same tick ending it; a steady stretch is taken exactly where
// every tick leaves the level and the accumulator as they are, up to the tick before a stage
// change.
TEST_F(Envelope, RunsMatchTickByTick) {
  enum Kind { kNone, kSteady, kLevels };  // kLevels: an attack or decibel run, levels written
  struct Case {
    uint8_t stage;
    float db, step;
    int16_t ticks;
    Memo memo;
    Kind kind;
  };
  std::vector<Case> cases = {
      {kStageDecay, 0.0f, -0.5f, 200, Memo::kCold, kLevels},            // reaches the floor inside
      {kStageRelease, -3.0f, -1.7f, 32767, Memo::kCold, kLevels},       // release down to the floor
      {kStageDecay, 6.0f, 0.3f, 60, Memo::kCold, kLevels},              // levels wrapping negative
      {kStageDecay, 3.0e38f, 3.0e38f, 20, Memo::kCold, kLevels},        // overflow to infinity
      {kStageDecay, -1.0f, NAN, 20, Memo::kCold, kLevels},              // a NaN step ends at once
      {kStageRelease, -64.0f, -0.01f, 3, Memo::kCold, kLevels},         // cut short by the stage
      {kStageDecay, -20.0f, 1e-7f, 100, Memo::kCold, kLevels},          // below half an ulp...
      {kStageDecay, -20.0f, 1e-7f, 100, Memo::kWarm, kSteady},          // ...steady once remembered
      {kStageDecay, -20.0f, 9.5367432e-7f, 100, Memo::kWarm, kSteady},  // half an ulp: a tie
      {kStageDecay, -20.0f, 1e-5f, 100, Memo::kWarm, kLevels},          // an accumulator that moves
      {kStageSustain, -2.8f, 0.0f, 32767, Memo::kCold, kNone},  // the memo holds another sum
      {kStageSustain, -2.8f, 0.0f, 32767, Memo::kWarm, kSteady},
      {kStageSustain, -2.8f, 0.0f, 3, Memo::kWarm, kSteady},       // two ticks, then the change
      {kStageSustain, -2.8f, 0.0f, 1, Memo::kWarm, kNone},         // the next tick renews it
      {kStageRelease, -12.0f, 0.0f, 32767, Memo::kWarm, kSteady},  // a release of step 0
      {kStageSustain, -0.0f, 0.0f, 32767, Memo::kPrimed, kNone},   // the tick makes -0.0 +0.0
      {kStageSustain, 0.0f, 0.0f, 32767, Memo::kPrimed, kSteady},
      {kStageRelease, -69.5f, 0.0f, 32767, Memo::kPrimed, kNone},  // level 5: the tick ends it
      {kStageRelease, -8.0f, 0.0f, 32767, Memo::kOtherLevel, kNone},
      {kStageAttack, 0.0f, 1500.7f, 20, Memo::kPrimed, kLevels},    // cut short by the stage
      {kStageAttack, 0.0f, 0.0f, 100, Memo::kPrimed, kLevels},      // an attack that stands still
      {kStageAttack, 0.0f, 30000.0f, 100, Memo::kPrimed, kLevels},  // wraps negative: ended
      {kStageAttack, 0.0f, 900.0f, 1, Memo::kPrimed, kNone},        // the stage changes next
  };
  std::mt19937 rng(3);
  std::uniform_real_distribution<float> db(-70.0f, 10.0f), mantissa(-1.0f, 1.0f);
  std::uniform_int_distribution<int> exponent(-30, 2), ticks(1, 100);
  for (int n = 0; n < 3000; ++n) {
    const Memo memo = n % 3 == 0 ? Memo::kWarm : Memo::kCold;
    cases.push_back({n % 2 ? kStageDecay : kStageRelease, db(rng),
                     std::ldexp(mantissa(rng), exponent(rng)), static_cast<int16_t>(ticks(rng)),
                     memo, kNone});
  }
  struct Curve {
    const char* name;
    EnvelopeRun (*take)(uint32_t, int16_t*);
  };
  std::vector<Curve> curves = {{"scalar", ScalarRun}};
#if defined(QUAVELOX_HAS_AVX2_LEVELS)
  if (RenderKernelAvailable(RenderKernel::kAvx2)) curves.push_back({"avx2", Avx2Run});
#endif
#if defined(QUAVELOX_HAS_AVX512_LEVELS)
  if (RenderKernelAvailable(RenderKernel::kAvx512)) curves.push_back({"avx512", Avx512Run});
#endif
  int steadyRuns = 0, levelRuns = 0, randomKinds[3] = {};
  for (const Curve& curve : curves) {
    for (size_t n = 0; n < cases.size(); ++n) {
      const Case& c = cases[n];
      SCOPED_TRACE(::testing::Message() << curve.name << " case " << n << ": db " << c.db
                                        << " step " << c.step << " ticks " << c.ticks);
      Voice& v = StartVoice(0, 0.0f, 1000, c.step, c.step);
      v.envStage = c.stage;
      v.envDb = c.db;
      v.envStep = c.step;
      v.envTicks = c.ticks;
      ExportedVoices().voices[0].levelMemo = LevelMemo{};
      if (c.memo == Memo::kWarm) {
        v.envTicks = static_cast<int16_t>(c.ticks + 1);
        if (EnvelopeTick(ExportedVoices().voices[0])) continue;  // a random case that ended at once
      } else if (c.memo != Memo::kCold) {
        const double sum = static_cast<double>(c.db) + static_cast<double>(c.step);
        v.envLevel = LevelOfDb(sum);
        ExportedVoices().voices[0].levelMemo = {sum, v.envLevel, true};
        if (c.memo == Memo::kOtherLevel) ++v.envLevel;
      }
      const Voice start = v;
      const LevelMemo startMemo = ExportedVoices().voices[0].levelMemo;
      constexpr uint32_t kLimit = 68;
      int16_t levels[kMaxTicksPerCall];
      const EnvelopeRun run = curve.take(kLimit, levels);
      const Voice afterRun = v;

      v = start;
      ExportedVoices().voices[0].levelMemo = startMemo;
      ExportedVoices().voices[0].active = 1;
      bool ended = false;
      for (uint32_t k = 0; k < run.ticks; ++k) {
        ASSERT_FALSE(ended) << "the run went on past the end at tick " << k;
        ended = EnvelopeTick(ExportedVoices().voices[0]);
        EXPECT_EQ(run.steady ? start.envLevel : levels[k], v.envLevel) << "tick " << k;
      }
      EXPECT_EQ(run.ended, ended);
      EXPECT_EQ(v.envTicks, afterRun.envTicks);
      EXPECT_EQ(v.envLevel, afterRun.envLevel);
      EXPECT_EQ(std::bit_cast<uint32_t>(v.envDb), std::bit_cast<uint32_t>(afterRun.envDb));
      EXPECT_EQ(v.envStage, afterRun.envStage);
      EXPECT_EQ(v.priority, afterRun.priority);
      EXPECT_EQ(v.state, run.ended ? uint8_t{kVoiceFree} : afterRun.state);  // the caller frees it

      const Kind kind = run.ticks == 0 ? kNone : run.steady ? kSteady : kLevels;
      if (n < cases.size() - 3000) {
        EXPECT_EQ(kind, c.kind);
      } else {
        ++randomKinds[kind];
      }
      if (kind == kSteady) {
        EXPECT_EQ(run.ticks, std::min<uint32_t>(kLimit, static_cast<uint32_t>(start.envTicks - 1)));
        ++steadyRuns;
      }
      levelRuns += kind == kLevels;
    }
  }
  EXPECT_GT(steadyRuns, 100);
  EXPECT_GT(levelRuns, 1000);
  // The random accumulators stuck below half an ulp once remembered are taken as steady.
  EXPECT_GT(randomKinds[kSteady], 50);
}
