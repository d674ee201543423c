// StepModulation: triangle-shaped excursions built from equal steps, reversed every half period.
#include "synth/modulation.h"

#include "synth/channel_state.h"
#include "synth/voice_pool.h"

namespace {
constexpr int kFullPercent = 100;

// Signed remainder test; 64-bit so no divisor (even -1 against the lowest counter) can trap.
bool IsMultiple(int32_t counter, int16_t divisor) {
  return divisor != 0 && static_cast<int64_t>(counter) % divisor == 0;
}
}  // namespace

void StepModulation(uint8_t i) {
  Voice& v = voicePool.voices[i];
  if (v.state == kVoiceFree || v.lfoFlags == 0) return;
  // Wraps instead of overflowing after 2^31 ticks.
  voicePool.lfoCounter[i] =
      static_cast<int32_t>(static_cast<uint32_t>(voicePool.lfoCounter[i]) + 1u);
  int32_t counter = voicePool.lfoCounter[i];
  if (counter < v.lfoDelay) return;
  if (IsMultiple(counter, v.lfoInterval)) {
    if (v.lfoFlags & kLfoPitch)
      voicePool.voiceStep[i] = static_cast<uint16_t>(voicePool.voiceStep[i] + v.lfoPitchStep);
    if (v.lfoFlags & kLfoAmplitude) {
      v.lfoPercent = static_cast<uint8_t>(v.lfoPercent + v.lfoDepthStep);
      v.gainLeft =
          static_cast<uint8_t>(ChannelGain(v.channel, 0, v.velocity) * v.lfoPercent / kFullPercent);
      v.gainRight =
          static_cast<uint8_t>(ChannelGain(v.channel, 1, v.velocity) * v.lfoPercent / kFullPercent);
    }
  }
  if (IsMultiple(counter, v.lfoPeriod)) {
    v.lfoPitchStep = static_cast<int16_t>(-v.lfoPitchStep);
    v.lfoDepthStep = static_cast<int8_t>(-v.lfoDepthStep);
    if (voicePool.lfoFirstHalf[i] == 1) {
      voicePool.lfoFirstHalf[i] = 0;
      v.lfoPeriod = static_cast<int16_t>(v.lfoPeriod * 2);
    }
  }
}
