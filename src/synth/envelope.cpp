// Envelope ticks and stage changes.
#include "synth/envelope.h"

#include <cmath>
#include <limits>

#include "synth/channel_state.h"
#include "synth/fixed_point.h"
#include "synth/level_curve.h"
#include "synth/voice_pool.h"

namespace {
constexpr uint8_t kDecayPriorityDrop = 1;
constexpr uint8_t kSustainPriorityDrop = 5;

// The decibel curve is a pure function of its input; a sustaining voice asks for the same
// value every tick, so each voice remembers its last conversion.
double lastDb[kVoiceCount] = {};
int16_t lastLevel[kVoiceCount] = {};
bool lastValid[kVoiceCount] = {};

// The sum rounded to float, overflowing to infinity as the float unit does (a plain cast of
// a value beyond the float range is undefined).
float RoundToFloat(double value) {
  // At or beyond FLT_MAX plus half its ulp a value rounds to infinity.
  constexpr double kFloatOverflow = 340282356779733661637539395458142568448.0;  // 2^128 - 2^103
  if (value >= kFloatOverflow) return std::numeric_limits<float>::infinity();
  if (value <= -kFloatOverflow) return -std::numeric_limits<float>::infinity();
  return static_cast<float>(value);
}

int16_t CachedLevelOfDb(uint8_t i, double db) {
  if (lastValid[i] && lastDb[i] == db) return lastLevel[i];
  int16_t level = LevelOfDb(db);
  lastDb[i] = db;
  lastLevel[i] = level;
  lastValid[i] = !std::isnan(db);
  return level;
}
}  // namespace

void AdvanceEnvelopeStage(uint8_t i) {
  Voice& v = voices[i];
  if (v.channel == kDrumChannel) {
    v.state = kVoiceFree;
    voiceActive[i] = 0;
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
    v.state = kVoiceFree;
    voiceActive[i] = 0;
  }
}

bool EnvelopeTick(uint8_t i) {
  Voice& v = voices[i];
  v.envTicks = static_cast<int16_t>(v.envTicks - 1);
  if (v.envTicks <= 0) AdvanceEnvelopeStage(i);
  if (v.envStage == kStageAttack) {
    v.envLevel = static_cast<int16_t>(v.envLevel + TruncateToLow16(v.envStep));
  } else {
    // The sum is kept in double for the level and rounded to float for the accumulator.
    double sum = static_cast<double>(v.envDb) + static_cast<double>(v.envStep);
    v.envDb = RoundToFloat(sum);
    v.envLevel = CachedLevelOfDb(i, sum);
  }
  if (v.envLevel < kEnvelopeFloorLevel) {
    v.state = kVoiceFree;
    voiceActive[i] = 0;
    return true;
  }
  return false;
}
