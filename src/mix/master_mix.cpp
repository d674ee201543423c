// The master stage: each accumulator is shifted down to 16 bits, scaled by the master volume,
// clipped, and either written directly or passed through the Schroeder all-pass section
// y[n] = x[n - D] + g * (y[n - D] - x[n]) over the interleaved stream.
#include "mix/master_mix.h"

#include <algorithm>
#include <atomic>
#include <bit>
#include <cstring>

#if defined(__GNUC__) && (defined(__x86_64__) || defined(__i386__))
#include <immintrin.h>
#define QUAVELOX_HAS_AVX2_MIX 1
#define QUAVELOX_TARGET_AVX2_MIX __attribute__((target("avx2")))
#elif defined(__SSE2__)
#include <emmintrin.h>
#endif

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

// The kernels' volume and clipping: the shifted accumulator (at most 24 bits) and the volume are
// exact in single precision, so the single-precision product is the exact product rounded once.
// Each converts whole groups of its width from the start of a stretch and returns how many
// samples it converted. Clipped as ClipLane does, with one limit and a saturating pack: the upper
// limit is taken as min(32767, x), which keeps a NaN, and the truncation turns a NaN or anything
// beyond the 32-bit range into -2^31, which the pack saturates to -32768 as it does every other
// value below it.
//
// EchoGroups(x, y, s, input, output, ring, gain, count) does the same for echo samples,
// w = x + gain * (y - s) formed in double and rounded to float once, writing s to input and the
// clipped w to output and ring; y may be the output slots themselves, read before they are
// written, and x may be s. The kernels without one leave the echo to the plain loops, which the
// compiler vectorizes.
struct ScalarMix {
  static uint32_t ScaleGroups(const int32_t*, int16_t*, uint32_t, float) { return 0; }
  static uint32_t EchoGroups(const int16_t*, const int16_t*, const int16_t*, int16_t*, int16_t*,
                             int16_t*, double, uint32_t) {
    return 0;
  }
};

#if defined(__SSE2__)
struct Sse2Mix {
  static uint32_t ScaleGroups(const int32_t* mix, int16_t* scaled, uint32_t count, float volume) {
    const __m128 v = _mm_set1_ps(volume), high = _mm_set1_ps(32767.0f);
    auto four = [&](const int32_t* m) {
      const __m128i a =
          _mm_srai_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(m)), kAccumulatorShift);
      return _mm_cvttps_epi32(_mm_min_ps(high, _mm_mul_ps(_mm_cvtepi32_ps(a), v)));
    };
    uint32_t k = 0;
    for (; k + 8 <= count; k += 8) {
      _mm_storeu_si128(reinterpret_cast<__m128i*>(scaled + k),
                       _mm_packs_epi32(four(mix + k), four(mix + k + 4)));
    }
    return k;
  }
  static uint32_t EchoGroups(const int16_t*, const int16_t*, const int16_t*, int16_t*, int16_t*,
                             int16_t*, double, uint32_t) {
    return 0;
  }
};
using FallbackMix = Sse2Mix;
#else
using FallbackMix = ScalarMix;
#endif

#if defined(QUAVELOX_HAS_AVX2_MIX)
struct Avx2Mix {
  QUAVELOX_TARGET_AVX2_MIX static uint32_t ScaleGroups(const int32_t* mix, int16_t* scaled,
                                                       uint32_t count, float volume) {
    const __m256 v = _mm256_set1_ps(volume), high = _mm256_set1_ps(32767.0f);
    auto eight = [&](const int32_t* m) QUAVELOX_TARGET_AVX2_MIX {
      const __m256i a = _mm256_srai_epi32(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(m)),
                                          kAccumulatorShift);
      return _mm256_cvttps_epi32(_mm256_min_ps(high, _mm256_mul_ps(_mm256_cvtepi32_ps(a), v)));
    };
    uint32_t k = 0;
    for (; k + 16 <= count; k += 16) {
      // The pack works in 128-bit halves: samples 0-3 8-11 4-7 12-15, put in order.
      const __m256i packed = _mm256_packs_epi32(eight(mix + k), eight(mix + k + 8));
      _mm256_storeu_si256(reinterpret_cast<__m256i*>(scaled + k),
                          _mm256_permute4x64_epi64(packed, 0xD8));
    }
    return k;
  }

  QUAVELOX_TARGET_AVX2_MIX static uint32_t EchoGroups(const int16_t* x, const int16_t* y,
                                                      const int16_t* s, int16_t* input,
                                                      int16_t* output, int16_t* ring, double gain,
                                                      uint32_t count) {
    const __m256d g = _mm256_set1_pd(gain);
    const __m256 high = _mm256_set1_ps(32767.0f);
    auto load = [](const int16_t* p) QUAVELOX_TARGET_AVX2_MIX {
      return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    };
    auto store = [](int16_t* p, __m128i v) QUAVELOX_TARGET_AVX2_MIX {
      _mm_storeu_si128(reinterpret_cast<__m128i*>(p), v);
    };
    uint32_t k = 0;
    for (; k + 8 <= count; k += 8) {
      const __m128i s8 = load(s + k);
      const __m256i x32 = _mm256_cvtepi16_epi32(load(x + k));
      // y - s is exact as an integer.
      const __m256i d32 =
          _mm256_sub_epi32(_mm256_cvtepi16_epi32(load(y + k)), _mm256_cvtepi16_epi32(s8));
      auto half = [&](int h) QUAVELOX_TARGET_AVX2_MIX {
        const __m128i xh = h ? _mm256_extracti128_si256(x32, 1) : _mm256_castsi256_si128(x32);
        const __m128i dh = h ? _mm256_extracti128_si256(d32, 1) : _mm256_castsi256_si128(d32);
        return _mm256_cvtpd_ps(
            _mm256_add_pd(_mm256_cvtepi32_pd(xh), _mm256_mul_pd(g, _mm256_cvtepi32_pd(dh))));
      };
      const __m256 w = _mm256_insertf128_ps(_mm256_castps128_ps256(half(0)), half(1), 1);
      const __m256i o32 = _mm256_cvttps_epi32(_mm256_min_ps(high, w));
      const __m128i o =
          _mm_packs_epi32(_mm256_castsi256_si128(o32), _mm256_extracti128_si256(o32, 1));
      store(input + k, s8);
      store(output + k, o);
      store(ring + k, o);
    }
    return k;
  }
};
#endif

// Volume and clipping for one stretch: the kernel's groups, then the rest one by one.
template <class Kernel>
void ScaleRun(const int32_t* __restrict mix, int16_t* __restrict scaled, uint32_t count,
              float volume) {
  for (uint32_t k = Kernel::ScaleGroups(mix, scaled, count, volume); k < count; ++k) {
    scaled[k] = ClipLane(static_cast<float>(mix[k] >> kAccumulatorShift) * volume);
  }
}

// The direct path: the ring takes the scaled samples, and both histories those of them that a
// later call can read: `kept` samples at the end of the stretch.
template <class Kernel>
void DirectRun(const int32_t* __restrict mix, int16_t* __restrict ring, int16_t* __restrict input,
               int16_t* __restrict output, uint32_t count, uint32_t kept, float volume) {
  ScaleRun<Kernel>(mix, ring, count, volume);
  const uint32_t from = count - kept;
  std::memcpy(input + from, ring + from, kept * sizeof(int16_t));
  std::memcpy(output + from, ring + from, kept * sizeof(int16_t));
}

// The longest block of the echo path. Every sample of a block reads the delay and the gain; a
// block in which all read the same values, and whose reads don't overlap its writes, runs as one
// vectorized loop. Other samples run one by one.
constexpr uint32_t kEchoBlock = 64;
constexpr uint32_t kShortestVectorBlock = 4;

uint32_t RawDelay(const EngineSettings& settings) {
  return settings.reverbDelay.load(std::memory_order_relaxed);
}
uint32_t RawGain(const EngineSettings& settings) {
  return std::bit_cast<uint32_t>(settings.reverbGain.load(std::memory_order_relaxed));
}

// One echo sample with its own reading of the settings.
inline int16_t EchoSample(const EngineSettings& settings, int16_t* input, int16_t* output,
                          uint32_t e, int16_t s) {
  const uint32_t delay = std::min<uint32_t>(RawDelay(settings), kMaxReverbDelay);
  const double gain = settings.reverbGain.load(std::memory_order_relaxed);
  input[e] = s;
  const uint32_t r = e >= delay ? e - delay : e + kEchoSamples - delay;
  // y - x is exact as an integer; the sum is formed in double and rounded once.
  const double w = static_cast<double>(input[r]) + gain * static_cast<double>(output[r] - s);
  const int16_t o = Clip(static_cast<float>(w));
  output[e] = o;
  return o;
}

// A block whose reads (slots r...) and writes (slots e...) don't overlap.
template <class Kernel>
void EchoBlockApart(const int16_t* __restrict pastInput, const int16_t* __restrict pastOutput,
                    const int16_t* __restrict scaled, int16_t* __restrict input,
                    int16_t* __restrict output, int16_t* __restrict ring, double gain,
                    uint32_t count) {
  const uint32_t done =
      Kernel::EchoGroups(pastInput, pastOutput, scaled, input, output, ring, gain, count);
  for (uint32_t k = done; k < count; ++k) {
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
template <class Kernel>
void EchoBlockSameSlot(const int16_t* __restrict scaled, int16_t* __restrict input,
                       int16_t* __restrict output, int16_t* __restrict ring, double gain,
                       uint32_t count) {
  const uint32_t done =
      Kernel::EchoGroups(scaled, output, scaled, input, output, ring, gain, count);
  for (uint32_t k = done; k < count; ++k) {
    const int16_t s = scaled[k];
    const double w = static_cast<double>(s) + gain * static_cast<double>(output[k] - s);
    const int16_t o = ClipLane(static_cast<float>(w));
    input[k] = s;
    output[k] = o;
    ring[k] = o;
  }
}

// The echo path over one stretch in which neither the ring index nor the echo index wraps.
template <class Kernel>
void EchoRun(const EngineSettings& settings, const int32_t* __restrict mix,
             int16_t* __restrict ring, int16_t* input, int16_t* output, uint32_t echoIndex,
             uint32_t count, float volume) {
  int16_t scaled[kEchoSamples];  // a run never passes the end of the echo line
  ScaleRun<Kernel>(mix, scaled, count, volume);
  for (uint32_t k = 0; k < count;) {
    const uint32_t e = echoIndex + k;
    const uint32_t rawDelay = RawDelay(settings);
    const uint32_t rawGain = RawGain(settings);
    const uint32_t delay = std::min(rawDelay, uint32_t{kMaxReverbDelay});
    const bool sameSlot = delay == 0 || delay == kMaxReverbDelay;
    // How far the block may reach before its reads meet its writes or the line's end.
    const uint32_t apart = sameSlot     ? kEchoBlock
                           : e >= delay ? delay
                                        : std::min(delay - e, kEchoSamples - delay);
    const uint32_t length = std::min({kEchoBlock, count - k, apart});
    uint32_t differ = 0;
    for (uint32_t j = 1; j < length; ++j) {
      differ |= (RawDelay(settings) ^ rawDelay) | (RawGain(settings) ^ rawGain);
    }
    const double gain = std::bit_cast<float>(rawGain);
    if (length >= kShortestVectorBlock && differ == 0) {
      const uint32_t r = e >= delay ? e - delay : e + kEchoSamples - delay;
      if (sameSlot) {
        EchoBlockSameSlot<Kernel>(scaled + k, input + e, output + e, ring + k, gain, length);
      } else {
        EchoBlockApart<Kernel>(input + r, output + r, scaled + k, input + e, output + e, ring + k,
                               gain, length);
      }
      k += length;
    } else {
      const uint32_t end = std::min(k + kShortestVectorBlock, count);
      for (; k < end; ++k) {
        ring[k] = EchoSample(settings, input, output, echoIndex + k, scaled[k]);
      }
    }
  }
}

template <bool kEcho, class Kernel>
void MixSamples(const EngineSettings& settings, const int32_t* mix, EchoLine& echo,
                uint32_t sampleCount, float volume, int16_t* ring, uint32_t ringIndex) {
  uint32_t echoIndex = echo.echoIndex < kEchoSamples ? echo.echoIndex : 0;
  // On the direct path a history slot written more than a line's length before the call's end
  // is written again before it: only the call's last samples need to reach the histories.
  uint32_t unread = sampleCount > kEchoSamples ? sampleCount - kEchoSamples : 0;
  while (sampleCount > 0) {
    const uint32_t run =
        std::min({sampleCount, kRingSamples - ringIndex, kEchoSamples - echoIndex});
    if constexpr (kEcho) {
      EchoRun<Kernel>(settings, mix, ring + ringIndex, echo.inputHistory, echo.outputHistory,
                      echoIndex, run, volume);
    } else {
      const uint32_t skipped = std::min(unread, run);
      DirectRun<Kernel>(mix, ring + ringIndex, echo.inputHistory + echoIndex,
                        echo.outputHistory + echoIndex, run, run - skipped, volume);
      unread -= skipped;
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

template <class Kernel>
void MixCall(const EngineSettings& settings, uint32_t sampleCount, const int32_t* mix,
             EchoLine& echo, int16_t* ring, uint32_t ringIndex, bool echoOn, float volume) {
  if (echoOn) {
    MixSamples<true, Kernel>(settings, mix, echo, sampleCount, volume, ring, ringIndex);
  } else {
    MixSamples<false, Kernel>(settings, mix, echo, sampleCount, volume, ring, ringIndex);
  }
}

void MixWithFallback(const EngineSettings& settings, uint32_t sampleCount, const int32_t* mix,
                     EchoLine& echo, int16_t* ring, uint32_t ringIndex, bool echoOn, float volume) {
  MixCall<FallbackMix>(settings, sampleCount, mix, echo, ring, ringIndex, echoOn, volume);
}

#if defined(QUAVELOX_HAS_AVX2_MIX)
// Everything inlined, so the echo's loops are vectorized for AVX2 too.
QUAVELOX_TARGET_AVX2_MIX __attribute__((flatten)) void MixWithAvx2(
    const EngineSettings& settings, uint32_t sampleCount, const int32_t* mix, EchoLine& echo,
    int16_t* ring, uint32_t ringIndex, bool echoOn, float volume) {
  MixCall<Avx2Mix>(settings, sampleCount, mix, echo, ring, ringIndex, echoOn, volume);
}

MixKernel BestMixKernel() {
  __builtin_cpu_init();
  return __builtin_cpu_supports("avx2") ? MixKernel::kAvx2 : MixKernel::kFallback;
}
#else
MixKernel BestMixKernel() {
  return MixKernel::kFallback;
}
#endif

// Chosen once; a relaxed atomic so tests may switch it between calls.
std::atomic<MixKernel> selectedMixKernel{BestMixKernel()};

}  // namespace

bool MixKernelAvailable(MixKernel kernel) {
  return kernel == MixKernel::kFallback || BestMixKernel() == MixKernel::kAvx2;
}

bool SelectMixKernel(MixKernel kernel) {
  if (!MixKernelAvailable(kernel)) return false;
  selectedMixKernel.store(kernel, std::memory_order_relaxed);
  return true;
}

void MasterMix(const EngineSettings& settings, uint16_t frameCount, const int32_t* mix,
               EchoLine& echo, int16_t* ring, uint16_t startIndex) {
  // The path and the volume hold for the whole call.
  const bool echoOn = settings.reverbGain.load(std::memory_order_relaxed) != 0.0f &&
                      settings.reverbMute.load(std::memory_order_relaxed) != 1;
  const float volume = settings.masterVolume.load(std::memory_order_relaxed);
  if (frameCount == 0) return;
  if (!ring || !mix || !echo.inputHistory || !echo.outputHistory) return;

  // Keeps every read and write inside its block whatever the caller passes.
  const uint32_t sampleCount = 2u * std::min<uint32_t>(frameCount, kMixBufferFrames);
  const uint32_t ringIndex = startIndex % kRingSamples;
#if defined(QUAVELOX_HAS_AVX2_MIX)
  if (selectedMixKernel.load(std::memory_order_relaxed) == MixKernel::kAvx2) {
    MixWithAvx2(settings, sampleCount, mix, echo, ring, ringIndex, echoOn, volume);
    return;
  }
#endif
  MixWithFallback(settings, sampleCount, mix, echo, ring, ringIndex, echoOn, volume);
}
