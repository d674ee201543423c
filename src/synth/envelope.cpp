// Envelope ticks and stage changes.
#include "synth/envelope.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "synth/channel_state.h"
#include "synth/level_curve.h"
#include "synth/voice_pool.h"

namespace {
constexpr uint8_t kDecayPriorityDrop = 1;
constexpr uint8_t kSustainPriorityDrop = 5;

// The sum rounded to float, overflowing to infinity as the float unit does (a plain cast of
// a value beyond the float range is undefined).
float RoundToFloat(double value) {
  // At or beyond FLT_MAX plus half its ulp a value rounds to infinity.
  constexpr double kFloatOverflow = 340282356779733661637539395458142568448.0;  // 2^128 - 2^103
  if (value >= kFloatOverflow) return std::numeric_limits<float>::infinity();
  if (value <= -kFloatOverflow) return -std::numeric_limits<float>::infinity();
  return static_cast<float>(value);
}

void RememberLevel(uint8_t i, double db, int16_t level) {
  voicePool.levelMemo[i] = {db, level, !std::isnan(db)};
}

int16_t MemoLevelOfDb(uint8_t i, double db) {
  const LevelMemo& memo = voicePool.levelMemo[i];
  if (memo.valid && memo.db == db) return memo.level;
  int16_t level = LevelOfDb(db);
  RememberLevel(i, db, level);
  return level;
}
}  // namespace

void AdvanceEnvelopeStage(uint8_t i) {
  Voice& v = voicePool.voices[i];
  if (v.channel == kDrumChannel) {
    EndVoice(i);
  } else if (v.envStage == kStageAttack && v.decayTicks != 0) {
    v.priority = static_cast<uint8_t>(v.priority - kDecayPriorityDrop);
    v.envStage = kStageDecay;
    v.envTicks = static_cast<int16_t>(v.decayTicks);
    v.envStep = v.decayStep;
    v.envDb = 0.0f;
  } else if (v.envStage == kStageDecay || v.envStage == kStageSustain) {
    v.priority = static_cast<uint8_t>(v.priority - kSustainPriorityDrop);
    v.envStage = kStageSustain;
    v.envTicks = kOpenEndedStageTicks;
    v.envStep = 0.0f;
  } else {
    EndVoice(i);
  }
}

bool EnvelopeTick(uint8_t i) {
  Voice& v = voicePool.voices[i];
  v.envTicks = static_cast<int16_t>(v.envTicks - 1);
  if (v.envTicks <= 0) AdvanceEnvelopeStage(i);
  if (v.envStage == kStageAttack) {
    v.envLevel = static_cast<int16_t>(v.envLevel + TruncateToLow16(v.envStep));
  } else {
    // The sum is kept in double for the level and rounded to float for the accumulator.
    double sum = static_cast<double>(v.envDb) + static_cast<double>(v.envStep);
    v.envDb = RoundToFloat(sum);
    v.envLevel = MemoLevelOfDb(i, sum);
  }
  if (v.envLevel < kEnvelopeFloorLevel) {
    EndVoice(i);
    return true;
  }
  return false;
}

namespace envelope_detail {

uint32_t DecibelRunTicks(uint8_t i, uint32_t limit) {
  const Voice& v = voicePool.voices[i];
  // A sustain stage (step 0) asks for one value over and over: the remembered one serves it.
  if (v.envStage == kStageAttack || v.envStep == 0.0f) return 0;
  // The tick that brings envTicks down to 0 changes the stage, so it is not part of the run.
  if (v.envTicks <= 1) return 0;
  return std::min<uint32_t>(limit, static_cast<uint32_t>(v.envTicks - 1));
}

// The chain runs in float: the double sum of two floats rounded to float is their float sum
// (double has more than twice float's precision, so the double rounding is innocuous), and
// overflow gives the same infinity. Each double sum then hangs off the chain, not in it. A tick
// whose sum is not finite converts to level 0 and ends the run, so NaN payloads never feed on.
void DecibelRunSums(uint8_t i, uint32_t count, double* sums) {
  const Voice& v = voicePool.voices[i];
  const float stepF = v.envStep;
  const double step = static_cast<double>(stepF);
  float db = v.envDb;
  for (uint32_t k = 0; k < count; ++k) {
    sums[k] = static_cast<double>(db) + step;
    db += stepF;
  }
}

uint32_t TakeDecibelRun(uint8_t i, const double* sums, const int16_t* levels, uint32_t count,
                        bool* ended) {
  *ended = false;
  if (count == 0) return 0;
  uint32_t taken = 0;
  while (taken < count && levels[taken] >= kEnvelopeFloorLevel)
    ++taken;
  if (taken < count) {
    ++taken;
    *ended = true;
  }
  Voice& v = voicePool.voices[i];
  const uint32_t last = taken - 1;
  v.envTicks = static_cast<int16_t>(v.envTicks - static_cast<int32_t>(taken));
  v.envDb = RoundToFloat(sums[last]);
  v.envLevel = levels[last];
  RememberLevel(i, sums[last], levels[last]);
  return taken;
}

}  // namespace envelope_detail
