// StepModulation: triangle-shaped excursions built from equal steps, reversed every half period.
#include "synth/modulation.h"

namespace {
constexpr int kFullPercent = 100;

// A counter's distance past the last multiple of a divisor, counter mod |divisor| in
// 0 .. |divisor| - 1: the counter is a multiple exactly when it is 0 and the divisor is not.
// 64-bit so no divisor (even -1 against the lowest counter) can trap.
struct Remainder {
  int64_t divisor;  // |divisor|, 0 for none
  int64_t rest;

  void Reset(int32_t counter, int16_t signedDivisor) {
    divisor = signedDivisor < 0 ? -int64_t{signedDivisor} : int64_t{signedDivisor};
    if (divisor == 0) {
      rest = 1;
      return;
    }
    rest = counter % divisor;
    if (rest < 0) rest += divisor;
  }
  // The counter went up by one.
  void Advance() {
    if (divisor != 0 && ++rest == divisor) rest = 0;
  }
  bool Multiple() const { return rest == 0; }
};
}  // namespace

void StepModulationRun(Voice& v, const ChannelTable& channels, uint32_t count,
                       ModulatedTick* after) {
  uint16_t& step = v.step;
  if (v.state == kVoiceFree || v.lfoFlags == 0) {
    for (uint32_t k = 0; k < count; ++k)
      after[k] = {step, v.gainLeft, v.gainRight};
    return;
  }
  int32_t counter = v.lfoCounter;
  Remainder interval, period;
  interval.Reset(counter, v.lfoInterval);
  period.Reset(counter, v.lfoPeriod);
  // The note's gains before modulation: the channel does not change during a run.
  int32_t channelLeft = -1, channelRight = -1;
  for (uint32_t k = 0; k < count; ++k) {
    // Wraps instead of overflowing after 2^31 ticks. The remainders then go wrong, but the
    // counter stays below any delay for the rest of the run, and the next run starts anew.
    counter = static_cast<int32_t>(static_cast<uint32_t>(counter) + 1u);
    interval.Advance();
    period.Advance();
    if (counter >= v.lfoDelay) {
      if (interval.Multiple()) {
        if (v.lfoFlags & kLfoPitch) step = static_cast<uint16_t>(step + v.lfoPitchStep);
        if (v.lfoFlags & kLfoAmplitude) {
          if (channelLeft < 0) {
            channelLeft = ChannelGain(channels, v.channel, 0, v.velocity);
            channelRight = ChannelGain(channels, v.channel, 1, v.velocity);
          }
          v.lfoPercent = static_cast<uint8_t>(v.lfoPercent + v.lfoDepthStep);
          v.gainLeft = static_cast<uint8_t>(channelLeft * v.lfoPercent / kFullPercent);
          v.gainRight = static_cast<uint8_t>(channelRight * v.lfoPercent / kFullPercent);
        }
      }
      if (period.Multiple()) {
        v.lfoPitchStep = static_cast<int16_t>(-v.lfoPitchStep);
        v.lfoDepthStep = static_cast<int8_t>(-v.lfoDepthStep);
        if (v.lfoFirstHalf == 1) {
          v.lfoFirstHalf = 0;
          v.lfoPeriod = static_cast<int16_t>(v.lfoPeriod * 2);
          period.Reset(counter, v.lfoPeriod);
        }
      }
    }
    after[k] = {step, v.gainLeft, v.gainRight};
  }
  v.lfoCounter = counter;
}

void StepModulation(Voice& v, const ChannelTable& channels) {
  ModulatedTick after;
  StepModulationRun(v, channels, 1, &after);
}
