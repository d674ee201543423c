// The master stage: each accumulator is shifted down to 16 bits, scaled by the master volume,
// clipped, and either written directly or passed through the Schroeder all-pass section
// y[n] = x[n - D] + g * (y[n - D] - x[n]) over the interleaved stream.
#include "mix/master_mix.h"

#include <algorithm>
#include <bit>

#include "mix/mixer_settings.h"
#include "units.h"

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

// Clip in the form vector loops take best: limited as a float (a NaN goes to the low end), then
// truncated. Same results as Clip, whose integer form suits scalar code.
inline int16_t ClipLane(float x) {
  x = x > -32768.0f ? x : -32768.0f;
  x = x < 32767.0f ? x : 32767.0f;
  return static_cast<int16_t>(x);
}

// Volume and clipping for one stretch: the shifted accumulator (at most 24 bits) and the volume
// are exact in single precision, so the single-precision product is the exact product rounded
// once. No index wraps inside, so this loop vectorizes.
void ScaleRun(const int32_t* __restrict mix, int16_t* __restrict scaled, uint32_t count,
              float volume) {
  for (uint32_t k = 0; k < count; ++k) {
    scaled[k] = ClipLane(static_cast<float>(mix[k] >> kAccumulatorShift) * volume);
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

// The longest block of the echo path. Every sample of a block reads the delay and the gain; a
// block in which all read the same values, and whose reads don't overlap its writes, runs as one
// vectorized loop. Other samples run one by one.
constexpr uint32_t kEchoBlock = 64;
constexpr uint32_t kShortestVectorBlock = 4;

uint32_t RawDelay() {
  return engineSettings.reverbDelay.load(std::memory_order_relaxed);
}
uint32_t RawGain() {
  return std::bit_cast<uint32_t>(engineSettings.reverbGain.load(std::memory_order_relaxed));
}

// One echo sample with its own reading of the settings.
inline int16_t EchoSample(int16_t* input, int16_t* output, uint32_t e, int16_t s) {
  const uint32_t delay = std::min<uint32_t>(RawDelay(), kMaxReverbDelay);
  const double gain = engineSettings.reverbGain.load(std::memory_order_relaxed);
  input[e] = s;
  const uint32_t r = e >= delay ? e - delay : e + kEchoSamples - delay;
  // y - x is exact as an integer; the sum is formed in double and rounded once.
  const double w = static_cast<double>(input[r]) + gain * static_cast<double>(output[r] - s);
  const int16_t o = Clip(static_cast<float>(w));
  output[e] = o;
  return o;
}

// A block whose reads (slots r...) and writes (slots e...) don't overlap.
void EchoBlockApart(const int16_t* __restrict pastInput, const int16_t* __restrict pastOutput,
                    const int16_t* __restrict scaled, int16_t* __restrict input,
                    int16_t* __restrict output, int16_t* __restrict ring, double gain,
                    uint32_t count) {
  for (uint32_t k = 0; k < count; ++k) {
    const double w =
        static_cast<double>(pastInput[k]) + gain * static_cast<double>(pastOutput[k] - scaled[k]);
    const int16_t o = ClipLane(static_cast<float>(w));
    input[k] = scaled[k];
    output[k] = o;
    ring[k] = o;
  }
}

// A block with delay 0 or 2000: each sample reads its own slot, the input term being the sample
// itself and the output term what the slot held.
void EchoBlockSameSlot(const int16_t* __restrict scaled, int16_t* __restrict input,
                       int16_t* __restrict output, int16_t* __restrict ring, double gain,
                       uint32_t count) {
  for (uint32_t k = 0; k < count; ++k) {
    const int16_t s = scaled[k];
    const double w = static_cast<double>(s) + gain * static_cast<double>(output[k] - s);
    const int16_t o = ClipLane(static_cast<float>(w));
    input[k] = s;
    output[k] = o;
    ring[k] = o;
  }
}

// The echo path over one stretch in which neither the ring index nor the echo index wraps.
void EchoRun(const int32_t* __restrict mix, int16_t* __restrict ring, int16_t* input,
             int16_t* output, uint32_t echoIndex, uint32_t count, float volume) {
  int16_t scaled[kEchoSamples];  // a run never passes the end of the echo line
  ScaleRun(mix, scaled, count, volume);
  for (uint32_t k = 0; k < count;) {
    const uint32_t e = echoIndex + k;
    const uint32_t rawDelay = RawDelay();
    const uint32_t rawGain = RawGain();
    const uint32_t delay = std::min(rawDelay, uint32_t{kMaxReverbDelay});
    const bool sameSlot = delay == 0 || delay == kMaxReverbDelay;
    // How far the block may reach before its reads meet its writes or the line's end.
    const uint32_t apart = sameSlot     ? kEchoBlock
                           : e >= delay ? delay
                                        : std::min(delay - e, kEchoSamples - delay);
    const uint32_t length = std::min({kEchoBlock, count - k, apart});
    uint32_t differ = 0;
    for (uint32_t j = 1; j < length; ++j) {
      differ |= (RawDelay() ^ rawDelay) | (RawGain() ^ rawGain);
    }
    const double gain = std::bit_cast<float>(rawGain);
    if (length >= kShortestVectorBlock && differ == 0) {
      const uint32_t r = e >= delay ? e - delay : e + kEchoSamples - delay;
      if (sameSlot) {
        EchoBlockSameSlot(scaled + k, input + e, output + e, ring + k, gain, length);
      } else {
        EchoBlockApart(input + r, output + r, scaled + k, input + e, output + e, ring + k, gain,
                       length);
      }
      k += length;
    } else {
      const uint32_t end = std::min(k + kShortestVectorBlock, count);
      for (; k < end; ++k) {
        ring[k] = EchoSample(input, output, echoIndex + k, scaled[k]);
      }
    }
  }
}

template <bool kEcho>
void MixSamples(const int32_t* mix, EchoLine& echo, uint32_t sampleCount, float volume,
                int16_t* ring, uint32_t ringIndex) {
  uint32_t echoIndex = echo.echoIndex < kEchoSamples ? echo.echoIndex : 0;
  while (sampleCount > 0) {
    const uint32_t run =
        std::min({sampleCount, kRingSamples - ringIndex, kEchoSamples - echoIndex});
    if constexpr (kEcho) {
      EchoRun(mix, ring + ringIndex, echo.inputHistory, echo.outputHistory, echoIndex, run, volume);
    } else {
      DirectRun(mix, ring + ringIndex, echo.inputHistory + echoIndex,
                echo.outputHistory + echoIndex, run, volume);
    }
    mix += run;
    sampleCount -= run;
    ringIndex += run;
    echoIndex += run;
    if (ringIndex == kRingSamples) ringIndex = 0;
    if (echoIndex == kEchoSamples) echoIndex = 0;
  }
  echo.echoIndex = static_cast<uint16_t>(echoIndex);
}

}  // namespace

void MasterMix(uint16_t frameCount, const int32_t* mix, EchoLine& echo, int16_t* ring,
               uint16_t startIndex) {
  // The path and the volume hold for the whole call.
  const bool echoOn = engineSettings.reverbGain.load(std::memory_order_relaxed) != 0.0f &&
                      engineSettings.reverbMute.load(std::memory_order_relaxed) != 1;
  const float volume = engineSettings.masterVolume.load(std::memory_order_relaxed);
  if (frameCount == 0) return;
  if (!ring || !mix || !echo.inputHistory || !echo.outputHistory) return;

  // Keeps every read and write inside its block whatever the caller passes.
  const uint32_t sampleCount = 2u * std::min<uint32_t>(frameCount, kMixBufferFrames);
  const uint32_t ringIndex = startIndex % kRingSamples;
  if (echoOn) {
    MixSamples<true>(mix, echo, sampleCount, volume, ring, ringIndex);
  } else {
    MixSamples<false>(mix, echo, sampleCount, volume, ring, ringIndex);
  }
}
