// The four-stage amplitude envelope of looped voices, advanced once per 32-frame tick.
#pragma once

#include <cstdint>

#include "units.h"

// The most envelope ticks one render call can hold.
constexpr uint32_t kMaxTicksPerCall =
    (kMixBufferFrames + kEnvelopeTickFrames - 1) / kEnvelopeTickFrames;

// One tick of voice i's envelope; true when the level fell below the floor and the voice
// was ended.
bool EnvelopeTick(uint8_t i);
// Stage change when the current stage's ticks have run out.
void AdvanceEnvelopeStage(uint8_t i);

namespace envelope_detail {
uint32_t DecibelRunTicks(uint8_t i, uint32_t limit);
void DecibelRunSums(uint8_t i, uint32_t count, double* sums);
uint32_t TakeDecibelRun(uint8_t i, const double* sums, const int16_t* levels, uint32_t count,
                        bool* ended);
}  // namespace envelope_detail

// Takes up to `limit` of voice i's next ticks at once when they form a decibel run: ticks in a
// decay or release stage with a nonzero step and no stage change among them. Their sums form a
// cheap serial chain while their level conversions are independent, so the sums are taken
// first and converted together by Kernel::LevelsOfDb (the render kernel's decibel curve).
// levels[k] is the level after the run's k-th tick; the voice ends up exactly as after the same
// EnvelopeTick calls, except that a run whose last tick fell below the floor sets *ended and
// leaves ending the voice to the caller (after the modulation of the ticks before it, which
// would skip a freed voice). Returns the ticks taken, 0 when the next tick starts no run of two
// or more (then EnvelopeTick takes it).
template <class Kernel>
inline uint32_t TakeDecibelTicks(uint8_t i, uint32_t limit, int16_t* levels, bool* ended) {
  using namespace envelope_detail;
  *ended = false;
  const uint32_t run = DecibelRunTicks(i, limit < kMaxTicksPerCall ? limit : kMaxTicksPerCall);
  if (run < 2) return 0;
  double sums[kMaxTicksPerCall];
  DecibelRunSums(i, run, sums);
  Kernel::LevelsOfDb(sums, levels, run);
  return TakeDecibelRun(i, sums, levels, run, ended);
}
