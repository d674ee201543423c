// The master stage: each accumulator is shifted down to 16 bits, scaled by the master volume,
// clipped, and either written directly or passed through the Schroeder all-pass section
// y[n] = x[n - D] + g * (y[n - D] - x[n]) over the interleaved stream.
#include "mix/master_mix.h"

#include <algorithm>

#include "engine/output_state.h"
#include "mix/echo_line.h"
#include "mix/engine_settings.h"
#include "synth/mix_buffer.h"

int16_t Clip(float x) {
  // Truncated as a 32-bit integer and clamped with selects, so a loud passage costs no
  // mispredicted branches; the range test before it is never taken for finite settings and keeps
  // the conversion defined (a NaN goes to -32768).
  if (!(x > -2147483648.0f && x < 2147483648.0f)) [[unlikely]] {
    return x > 0.0f ? 32767 : -32768;
  }
  return static_cast<int16_t>(std::clamp<int32_t>(static_cast<int32_t>(x), -32768, 32767));
}

namespace {

constexpr int kAccumulatorShift = 8;  // 32-bit accumulator to 16-bit sample

// Volume and clipping for one stretch: the shifted accumulator (at most 24 bits) and the volume
// are exact in single precision, so the single-precision product is the exact product rounded
// once. No index wraps inside, so this loop vectorizes.
void ScaleRun(const int32_t* __restrict mix, int16_t* __restrict scaled, uint32_t count,
              float volume) {
  for (uint32_t k = 0; k < count; ++k) {
    scaled[k] = Clip(static_cast<float>(mix[k] >> kAccumulatorShift) * volume);
  }
}

// The direct path: both histories and the ring take the scaled samples.
void DirectRun(const int32_t* __restrict mix, int16_t* __restrict ring, int16_t* __restrict input,
               int16_t* __restrict output, uint32_t count, float volume) {
  ScaleRun(mix, ring, count, volume);
  for (uint32_t k = 0; k < count; ++k) {
    input[k] = ring[k];
    output[k] = ring[k];
  }
}

// The echo path over one stretch in which neither the ring index nor the echo index wraps. Gain
// and delay are read for every sample so a setter's change takes effect from the next sample.
void EchoRun(const int32_t* __restrict mix, int16_t* __restrict ring, int16_t* __restrict input,
             int16_t* __restrict output, uint32_t echoIndex, uint32_t count, float volume) {
  int16_t scaled[kEchoSamples];  // a run never passes the end of the echo line
  ScaleRun(mix, scaled, count, volume);
  for (uint32_t k = 0; k < count; ++k) {
    const int16_t s = scaled[k];
    const uint32_t e = echoIndex + k;
    input[e] = s;
    const uint32_t delay = std::min<uint32_t>(
        engineSettings.reverbDelay.load(std::memory_order_relaxed), kMaxReverbDelay);
    const double gain = engineSettings.reverbGain.load(std::memory_order_relaxed);
    const uint32_t r = e >= delay ? e - delay : e + kEchoSamples - delay;
    // y - x is exact as an integer; the sum is formed in double and rounded once.
    const double w = static_cast<double>(input[r]) + gain * static_cast<double>(output[r] - s);
    const int16_t o = Clip(static_cast<float>(w));
    output[e] = o;
    ring[k] = o;
  }
}

template <bool kEcho>
void MixSamples(uint32_t sampleCount, float volume, int16_t* ring, uint32_t ringIndex) {
  const int32_t* mix = mixBuffer;
  uint32_t echoIndex = echoLine.echoIndex < kEchoSamples ? echoLine.echoIndex : 0;
  while (sampleCount > 0) {
    const uint32_t run =
        std::min({sampleCount, kRingSamples - ringIndex, kEchoSamples - echoIndex});
    if constexpr (kEcho) {
      EchoRun(mix, ring + ringIndex, echoLine.inputHistory, echoLine.outputHistory, echoIndex, run,
              volume);
    } else {
      DirectRun(mix, ring + ringIndex, echoLine.inputHistory + echoIndex,
                echoLine.outputHistory + echoIndex, run, volume);
    }
    mix += run;
    sampleCount -= run;
    ringIndex += run;
    echoIndex += run;
    if (ringIndex == kRingSamples) ringIndex = 0;
    if (echoIndex == kEchoSamples) echoIndex = 0;
  }
  echoLine.echoIndex = static_cast<uint16_t>(echoIndex);
}

}  // namespace

void MasterMix(uint16_t frameCount, int16_t* ring, uint16_t startIndex) {
  // The path and the volume hold for the whole call.
  const bool echo = engineSettings.reverbGain.load(std::memory_order_relaxed) != 0.0f &&
                    engineSettings.reverbMute.load(std::memory_order_relaxed) != 1;
  const float volume = engineSettings.masterVolume.load(std::memory_order_relaxed);
  if (frameCount == 0) return;
  if (!ring || !mixBuffer || !echoLine.inputHistory || !echoLine.outputHistory) return;

  // Keeps every read and write inside its block whatever the caller passes.
  const uint32_t sampleCount = 2u * std::min<uint32_t>(frameCount, kMixBufferFrames);
  const uint32_t ringIndex = startIndex % kRingSamples;
  if (echo) {
    MixSamples<true>(sampleCount, volume, ring, ringIndex);
  } else {
    MixSamples<false>(sampleCount, volume, ring, ringIndex);
  }
}
