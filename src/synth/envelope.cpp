// Envelope ticks and stage changes.
#include "synth/envelope.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "synth/channel_state.h"
#include "synth/level_curve.h"
#include "synth/voice_pool.h"

using envelope_detail::RoundToFloat;

namespace {
constexpr uint8_t kDecayPriorityDrop = 1;
constexpr uint8_t kSustainPriorityDrop = 5;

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

uint32_t TakeSteadyTicks(uint8_t i, uint32_t limit) {
  Voice& v = voicePool.voices[i];
  const uint32_t ticks = TicksBeforeStageChange(v, limit);
  if (v.envStage == kStageAttack || ticks == 0 || v.envLevel < kEnvelopeFloorLevel) return 0;
  // A tick then stores RoundToFloat(sum) and MemoLevelOfDb(sum): the same bits and the level the
  // voice has, with the memo left alone, make every later tick the same.
  const double sum = static_cast<double>(v.envDb) + static_cast<double>(v.envStep);
  if (std::bit_cast<uint32_t>(RoundToFloat(sum)) != std::bit_cast<uint32_t>(v.envDb)) return 0;
  const LevelMemo& memo = voicePool.levelMemo[i];
  if (!memo.valid || memo.db != sum || memo.level != v.envLevel) return 0;
  v.envTicks = static_cast<int16_t>(v.envTicks - static_cast<int32_t>(ticks));
  return ticks;
}

}  // namespace envelope_detail
