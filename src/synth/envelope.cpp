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

int16_t MemoLevelOfDb(Voice& v, double db) {
  const LevelMemo& memo = v.levelMemo;
  if (memo.valid && memo.db == db) return memo.level;
  int16_t level = LevelOfDb(db);
  v.levelMemo = {db, level, !std::isnan(db)};
  return level;
}
}  // namespace

void AdvanceEnvelopeStage(Voice& v) {
  if (v.channel == kDrumChannel) {
    EndVoice(v);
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
    EndVoice(v);
  }
}

bool EnvelopeTick(Voice& v) {
  v.envTicks = static_cast<int16_t>(v.envTicks - 1);
  if (v.envTicks <= 0) AdvanceEnvelopeStage(v);
  if (v.envStage == kStageAttack) {
    v.envLevel = static_cast<int16_t>(v.envLevel + TruncateToLow16(v.envStep));
  } else {
    // The sum is kept in double for the level and rounded to float for the accumulator.
    double sum = static_cast<double>(v.envDb) + static_cast<double>(v.envStep);
    v.envDb = RoundToFloat(sum);
    v.envLevel = MemoLevelOfDb(v, sum);
  }
  if (v.envLevel < kEnvelopeFloorLevel) {
    EndVoice(v);
    return true;
  }
  return false;
}

namespace envelope_detail {

uint32_t TakeSteadyTicks(Voice& v, uint32_t limit) {
  const uint32_t ticks = TicksBeforeStageChange(v, limit);
  if (v.envStage == kStageAttack || ticks == 0 || v.envLevel < kEnvelopeFloorLevel) return 0;
  // A tick then stores RoundToFloat(sum) and MemoLevelOfDb(sum): the same bits and the level the
  // voice has, with the memo left alone, make every later tick the same.
  const double sum = static_cast<double>(v.envDb) + static_cast<double>(v.envStep);
  if (std::bit_cast<uint32_t>(RoundToFloat(sum)) != std::bit_cast<uint32_t>(v.envDb)) return 0;
  const LevelMemo& memo = v.levelMemo;
  if (!memo.valid || memo.db != sum || memo.level != v.envLevel) return 0;
  v.envTicks = static_cast<int16_t>(v.envTicks - static_cast<int32_t>(ticks));
  return ticks;
}

}  // namespace envelope_detail
