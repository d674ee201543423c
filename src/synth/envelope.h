// The four-stage amplitude envelope of looped voices, advanced once per 32-frame tick.
#pragma once

#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>

#include "synth/level_curve.h"
#include "synth/voice_pool.h"
#include "units.h"

// The most envelope ticks one render call can hold.
constexpr uint32_t kMaxTicksPerCall =
    (kMixBufferFrames + kEnvelopeTickFrames - 1) / kEnvelopeTickFrames;

// One tick of the voice's envelope; true when the level fell below the floor and the voice
// was ended.
bool EnvelopeTick(Voice& v);
// Stage change when the current stage's ticks have run out.
void AdvanceEnvelopeStage(Voice& v);

// A stretch of a voice's next ticks taken at once. It leaves the voice exactly as the same
// EnvelopeTick calls do, except that a stretch whose last tick fell below the floor sets `ended`
// and leaves ending the voice to the caller (after the modulation of the ticks before it, which
// would skip a freed voice).
struct EnvelopeRun {
  uint32_t ticks;  // 0: the next tick starts no stretch, and EnvelopeTick takes it
  bool steady;     // no tick moves the level, which stays at envLevel; no levels are written
  bool ended;
};

namespace envelope_detail {
// The sum rounded to float, overflowing to infinity as the float unit does (a plain cast of
// a value beyond the float range is undefined).
inline float RoundToFloat(double value) {
  // At or beyond FLT_MAX plus half its ulp a value rounds to infinity.
  constexpr double kFloatOverflow = 340282356779733661637539395458142568448.0;  // 2^128 - 2^103
  if (value >= kFloatOverflow) return std::numeric_limits<float>::infinity();
  if (value <= -kFloatOverflow) return -std::numeric_limits<float>::infinity();
  return static_cast<float>(value);
}

// The ticks of voice v before the one that changes stage (it brings envTicks down to 0), at most
// `limit`: the most any stretch of ticks taken at once may hold.
inline uint32_t TicksBeforeStageChange(const Voice& v, uint32_t limit) {
  if (v.envTicks <= 1) return 0;
  const uint32_t ticks = static_cast<uint32_t>(v.envTicks - 1);
  return ticks < limit ? ticks : limit;
}

// Ticks of the voice that can change nothing but envTicks, up to `limit`, taken: a sustain, or
// a stage whose step no longer moves the float accumulator, until the tick that changes stage.
uint32_t TakeSteadyTicks(Voice& v, uint32_t limit);

// Ticks of voice i that form a decibel run, up to `limit`: ticks in a decay or release stage
// with a nonzero step and no stage change among them.
inline uint32_t DecibelRunTicks(const Voice& v, uint32_t limit) {
  if (v.envStage == kStageAttack || v.envStep == 0.0f) return 0;
  return TicksBeforeStageChange(v, limit);
}

// Ticks of voice i that form an attack run, up to `limit`: attack ticks with no stage change
// among them.
inline uint32_t AttackRunTicks(const Voice& v, uint32_t limit) {
  return v.envStage == kStageAttack ? TicksBeforeStageChange(v, limit) : 0;
}

// Takes an attack run's ticks: each adds the step's 16-bit truncation to the level, which wraps
// as a tick's does; levels[k] is the level after the k-th, and the run ends at the first level
// below the floor.
inline EnvelopeRun TakeAttackRun(Voice& v, uint32_t run, int16_t* levels) {
  const int16_t step = TruncateToLow16(v.envStep);
  int16_t level = v.envLevel;
  EnvelopeRun taken{run, false, false};
  for (uint32_t k = 0; k < run; ++k) {
    level = static_cast<int16_t>(level + step);
    levels[k] = level;
    if (level < kEnvelopeFloorLevel) {
      taken = {k + 1, false, true};
      break;
    }
  }
  v.envTicks = static_cast<int16_t>(v.envTicks - static_cast<int32_t>(taken.ticks));
  v.envLevel = level;
  return taken;
}

// Takes the run's ticks: levels[k] is the level after its k-th tick, and the run ends at the
// first level below the floor.
//
// The accumulator's chain runs in float: the double sum of two floats rounded to float is their
// float sum (double has more than twice float's precision, so the double rounding is innocuous),
// and overflow gives the same infinity. Each double sum then hangs off the chain, not in it, and
// their level conversions are independent, so Curve::LevelsOfDb converts them together. A tick
// whose sum is not finite converts to level 0 and ends the run, so NaN payloads never feed on.
template <class Curve>
inline EnvelopeRun TakeDecibelRun(Voice& v, uint32_t run, int16_t* levels) {
  double sums[kMaxTicksPerCall];
  const float stepF = v.envStep;
  const double step = static_cast<double>(stepF);
  float db = v.envDb;
  for (uint32_t k = 0; k < run; ++k) {
    sums[k] = static_cast<double>(db) + step;
    db += stepF;
  }
  Curve::LevelsOfDb(sums, levels, run);
  EnvelopeRun taken{run, false, false};
  for (uint32_t k = 0; k < run; ++k) {
    if (levels[k] < kEnvelopeFloorLevel) {
      taken = {k + 1, false, true};
      break;
    }
  }
  const uint32_t last = taken.ticks - 1;
  v.envTicks = static_cast<int16_t>(v.envTicks - static_cast<int32_t>(taken.ticks));
  v.envDb = RoundToFloat(sums[last]);
  v.envLevel = levels[last];
  v.levelMemo = {sums[last], levels[last], !std::isnan(sums[last])};
  return taken;
}
}  // namespace envelope_detail

// Takes up to `limit` of the voice's next ticks at once: an attack run, a steady stretch, or a
// decibel run whose levels Curve::LevelsOfDb (the render kernel's decibel curve) converts
// together.
template <class Curve>
inline EnvelopeRun TakeEnvelopeRun(Voice& v, uint32_t limit, int16_t* levels) {
  using namespace envelope_detail;
  if (limit > kMaxTicksPerCall) limit = kMaxTicksPerCall;
  if (const uint32_t attack = AttackRunTicks(v, limit)) {
    return TakeAttackRun(v, attack, levels);
  }
  if (const uint32_t steady = TakeSteadyTicks(v, limit)) return {steady, true, false};
  const uint32_t run = DecibelRunTicks(v, limit);
  if (run == 0) return {0, false, false};
  return TakeDecibelRun<Curve>(v, run, levels);
}
