// The master stage: each accumulator is shifted down to 16 bits, scaled by the master volume,
// clipped, and either written directly or passed through the Schroeder all-pass section
// y[n] = x[n - D] + g * (y[n - D] - x[n]) over the interleaved stream.
#include "mix/master_mix.h"

#include <algorithm>

#include "engine/output_state.h"
#include "mix/echo_line.h"
#include "mix/engine_settings.h"
#include "synth/mix_buffer.h"

namespace {

constexpr int kAccumulatorShift = 8;  // 32-bit accumulator to 16-bit sample

// Runs one call's samples on one path. The echo path reads gain and delay for every sample so
// a setter's change takes effect from the next sample.
template <bool kEcho>
void MixSamples(int sampleCount, float volume, int16_t* ring, uint32_t ringIndex) {
  const int32_t* mix = mixBuffer;
  int16_t* input = echoLine.inputHistory;
  int16_t* output = echoLine.outputHistory;
  uint32_t echoIndex = echoLine.echoIndex;
  if (echoIndex >= kEchoSamples) echoIndex = 0;

  for (int k = 0; k < sampleCount; ++k) {
    const int32_t a = mix[k] >> kAccumulatorShift;
    // Exact in double (24-bit by 24-bit), then one rounding to single precision.
    const float v = static_cast<float>(static_cast<double>(a) * static_cast<double>(volume));
    const int16_t s = Clip(v);
    input[echoIndex] = s;
    int16_t o = s;
    if constexpr (kEcho) {
      const uint32_t delay = std::min<uint32_t>(
          engineSettings.reverbDelay.load(std::memory_order_relaxed), kMaxReverbDelay);
      const double gain = engineSettings.reverbGain.load(std::memory_order_relaxed);
      const uint32_t r = echoIndex >= delay ? echoIndex - delay : echoIndex + kEchoSamples - delay;
      const float w = static_cast<float>(static_cast<double>(input[r]) +
                                         gain * (static_cast<double>(output[r]) - s));
      o = Clip(w);
    }
    output[echoIndex] = o;
    ring[ringIndex] = o;
    if (++ringIndex == kRingSamples) ringIndex = 0;
    if (++echoIndex == kEchoSamples) echoIndex = 0;
  }
  echoLine.echoIndex = static_cast<uint16_t>(echoIndex);
}

}  // namespace

int16_t Clip(float x) {
  if (x > 32767.0f) return 32767;
  if (x < -32768.0f) return -32768;
  if (x != x) return 0;  // only a settings field stored around the setters could lead here
  return static_cast<int16_t>(x);
}

void MasterMix(uint16_t frameCount, int16_t* ring, uint16_t startIndex) {
  // The path and the volume hold for the whole call.
  const bool echo = engineSettings.reverbGain.load(std::memory_order_relaxed) != 0.0f &&
                    engineSettings.reverbMute.load(std::memory_order_relaxed) != 1;
  const float volume = engineSettings.masterVolume.load(std::memory_order_relaxed);
  if (frameCount == 0) return;
  if (!ring || !mixBuffer || !echoLine.inputHistory || !echoLine.outputHistory) return;

  // Keeps every read and write inside its block whatever the caller passes.
  const int sampleCount = 2 * std::min<int>(frameCount, kMixBufferFrames);
  const uint32_t ringIndex = startIndex % kRingSamples;
  if (echo) {
    MixSamples<true>(sampleCount, volume, ring, ringIndex);
  } else {
    MixSamples<false>(sampleCount, volume, ring, ringIndex);
  }
}
