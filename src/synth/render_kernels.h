// Inner loops of the renderer: add frames of one voice at a fixed step and fixed gains into the
// MixBuffer, with no end or loop checks (the caller has counted the frames).
//
// The interpolation s0 + (((s1 - s0) * f) >> 10) equals (s0 * (1024 - f) + s1 * f) >> 10 exactly
// (1024 * s0 is a multiple of 1024), which maps onto a multiply-add of 16-bit pairs.
//
// Two kernels with the same results: FallbackKernel (SSE2 where the target has it, else plain
// C++) runs anywhere; Avx2Kernel handles eight frames at a time and may only be called from
// code compiled for AVX2 (see QUAVELOX_TARGET_AVX2) on a processor that has it.
#pragma once

#include <cstdint>
#include <cstring>

#if defined(__GNUC__) && (defined(__x86_64__) || defined(__i386__))
#include <immintrin.h>
#define QUAVELOX_HAS_AVX2_KERNEL 1
#define QUAVELOX_TARGET_AVX2 __attribute__((target("avx2")))
#elif defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "synth/level_curve_batch.h"
#include "units.h"

inline int32_t InterpolatedSample(const int16_t* samples, uint64_t position) {
  const int16_t* s = samples + SampleIndex(position);
  const int32_t s0 = s[0], s1 = s[1];
  return s0 + (((s1 - s0) * Fraction(position)) >> kPositionFractionBits);
}

namespace render_kernels_detail {
inline int32_t LoadPair(const int16_t* s) {
  int32_t pair;
  std::memcpy(&pair, s, sizeof pair);
  return pair;
}
}  // namespace render_kernels_detail

// A kernel adds frames from the start of a run in whole groups of its width and returns how
// many it added; the caller finishes the run frame by frame. Interpolated frames read
// base + ((offset + j * step) >> 10) with fraction (offset + j * step) & 1023, where offset < 1024
// and frames <= 2205 keep every offset within 32 bits.
struct FallbackKernel {
  static uint32_t AddInterpolated(const int16_t* base, int32_t* mix, uint32_t frames,
                                  uint32_t offset, uint32_t step, int32_t left, int32_t right);
  static uint32_t AddUnity(const int16_t* samples, int32_t* mix, uint32_t frames, int32_t left,
                           int32_t right);
  // The envelope's decibel curve over count independent inputs.
  static void LevelsOfDb(const double* db, int16_t* levels, uint32_t count) {
    ::LevelsOfDb(db, levels, count);
  }
};

#if defined(__SSE2__)
namespace render_kernels_detail {
// Four 32-bit lanes of [gain, 0] 16-bit pairs: left, right, left, right.
inline __m128i GainPairs(int32_t left, int32_t right) {
  return _mm_setr_epi16(static_cast<int16_t>(left), 0, static_cast<int16_t>(right), 0,
                        static_cast<int16_t>(left), 0, static_cast<int16_t>(right), 0);
}
// Adds four frames of values v (int16 range, one per 32-bit lane) times the gains.
inline void AddFourFrames(int32_t* mix, __m128i v, __m128i gains) {
  __m128i lo = _mm_madd_epi16(_mm_unpacklo_epi32(v, v), gains);
  __m128i hi = _mm_madd_epi16(_mm_unpackhi_epi32(v, v), gains);
  __m128i* out = reinterpret_cast<__m128i*>(mix);
  _mm_storeu_si128(out, _mm_add_epi32(_mm_loadu_si128(out), lo));
  _mm_storeu_si128(out + 1, _mm_add_epi32(_mm_loadu_si128(out + 1), hi));
}
}  // namespace render_kernels_detail

inline uint32_t FallbackKernel::AddInterpolated(const int16_t* base, int32_t* mix, uint32_t frames,
                                                uint32_t offset, uint32_t step, int32_t left,
                                                int32_t right) {
  using namespace render_kernels_detail;
  const __m128i gains = GainPairs(left, right);
  const __m128i mask = _mm_set1_epi32(static_cast<int32_t>(kPositionFractionMask));
  const __m128i unit = _mm_set1_epi32(1 << kPositionFractionBits);
  const __m128i advance = _mm_set1_epi32(static_cast<int32_t>(4 * step));
  __m128i offsets = _mm_setr_epi32(
      static_cast<int32_t>(offset), static_cast<int32_t>(offset + step),
      static_cast<int32_t>(offset + 2 * step), static_cast<int32_t>(offset + 3 * step));
  uint32_t j = 0;
  for (; j + 4 <= frames; j += 4) {
    const int32_t p0 = LoadPair(base + (offset >> kPositionFractionBits));
    const int32_t p1 = LoadPair(base + ((offset + step) >> kPositionFractionBits));
    const int32_t p2 = LoadPair(base + ((offset + 2 * step) >> kPositionFractionBits));
    const int32_t p3 = LoadPair(base + ((offset + 3 * step) >> kPositionFractionBits));
    offset += 4 * step;
    const __m128i pairs = _mm_setr_epi32(p0, p1, p2, p3);
    const __m128i f = _mm_and_si128(offsets, mask);
    const __m128i weights = _mm_or_si128(_mm_slli_epi32(f, 16), _mm_sub_epi32(unit, f));
    const __m128i v = _mm_srai_epi32(_mm_madd_epi16(pairs, weights), kPositionFractionBits);
    AddFourFrames(mix + 2 * j, v, gains);
    offsets = _mm_add_epi32(offsets, advance);
  }
  return j;
}

inline uint32_t FallbackKernel::AddUnity(const int16_t* samples, int32_t* mix, uint32_t frames,
                                         int32_t left, int32_t right) {
  using namespace render_kernels_detail;
  const __m128i gains = GainPairs(left, right);
  uint32_t j = 0;
  for (; j + 4 <= frames; j += 4) {
    const __m128i four = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(samples + j));
    // Widen to 32-bit lanes; the high halves are ignored by the multiply-add with [gain, 0].
    AddFourFrames(mix + 2 * j, _mm_unpacklo_epi16(four, four), gains);
  }
  return j;
}
#else
inline uint32_t FallbackKernel::AddInterpolated(const int16_t*, int32_t*, uint32_t, uint32_t,
                                                uint32_t, int32_t, int32_t) {
  return 0;  // the caller's frame-by-frame loop is the portable kernel
}
inline uint32_t FallbackKernel::AddUnity(const int16_t*, int32_t*, uint32_t, int32_t, int32_t) {
  return 0;
}
#endif

#if defined(QUAVELOX_HAS_AVX2_KERNEL)
namespace render_kernels_detail {
// Adds eight frames of values v (int16 range, one per 32-bit lane) times the gains, which hold
// [gain, 0] 16-bit pairs: left, right, left, right...
QUAVELOX_TARGET_AVX2 inline void AddEightFrames(int32_t* mix, __m256i v, __m256i gains) {
  // In-lane unpacks give frames 0 1 | 4 5 and 2 3 | 6 7; the cross-lane permutes reorder them.
  const __m256i lo = _mm256_madd_epi16(_mm256_unpacklo_epi32(v, v), gains);
  const __m256i hi = _mm256_madd_epi16(_mm256_unpackhi_epi32(v, v), gains);
  __m256i* out = reinterpret_cast<__m256i*>(mix);
  _mm256_storeu_si256(
      out, _mm256_add_epi32(_mm256_loadu_si256(out), _mm256_permute2x128_si256(lo, hi, 0x20)));
  _mm256_storeu_si256(out + 1, _mm256_add_epi32(_mm256_loadu_si256(out + 1),
                                                _mm256_permute2x128_si256(lo, hi, 0x31)));
}
QUAVELOX_TARGET_AVX2 inline __m256i GainPairs8(int32_t left, int32_t right) {
  const int32_t l = left & 0xFFFF, r = right & 0xFFFF;
  return _mm256_setr_epi32(l, r, l, r, l, r, l, r);
}
}  // namespace render_kernels_detail

struct Avx2Kernel {
  // The largest step whose eight frames fit one 16-sample window: 1023 + 7 * step < 15 * 1024.
  static constexpr uint32_t kWindowStep = 2048;
  QUAVELOX_TARGET_AVX2 static uint32_t AddInterpolated(const int16_t* base, int32_t* mix,
                                                       uint32_t frames, uint32_t offset,
                                                       uint32_t step, int32_t left, int32_t right) {
    using namespace render_kernels_detail;
    const __m256i gains = GainPairs8(left, right);
    const __m256i mask = _mm256_set1_epi32(static_cast<int32_t>(kPositionFractionMask));
    const __m256i unit = _mm256_set1_epi32(1 << kPositionFractionBits);
    const __m256i advance = _mm256_set1_epi32(static_cast<int32_t>(8 * step));
    __m256i offsets =
        _mm256_add_epi32(_mm256_set1_epi32(static_cast<int32_t>(offset)),
                         _mm256_mullo_epi32(_mm256_set1_epi32(static_cast<int32_t>(step)),
                                            _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7)));
    const int* pairsBase = reinterpret_cast<const int*>(base);
    uint32_t j = 0;
    // Up to a step of two samples the eight frames' pairs lie within 17 samples of the first
    // one: two unaligned loads, one a sample later than the other, hold every pair as a 32-bit
    // element, picked by permutes. Reads end at most 16 samples past the first frame's sample,
    // inside SampleMemory's guard after any sample a voice may play.
    if (step <= kWindowStep) {
      for (; j + 8 <= frames; j += 8) {
        const __m256i index = _mm256_srli_epi32(offsets, kPositionFractionBits);
        const uint32_t first = static_cast<uint32_t>(_mm256_cvtsi256_si32(index));
        const __m256i relative =
            _mm256_sub_epi32(index, _mm256_set1_epi32(static_cast<int>(first)));
        const __m256i even = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(base + first));
        const __m256i odd = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(base + first + 1));
        const __m256i element = _mm256_srli_epi32(relative, 1);
        const __m256i isOdd = _mm256_slli_epi32(relative, 31);  // sign bit set for odd
        const __m256i pairs = _mm256_castps_si256(
            _mm256_blendv_ps(_mm256_castsi256_ps(_mm256_permutevar8x32_epi32(even, element)),
                             _mm256_castsi256_ps(_mm256_permutevar8x32_epi32(odd, element)),
                             _mm256_castsi256_ps(isOdd)));
        const __m256i f = _mm256_and_si256(offsets, mask);
        const __m256i weights =
            _mm256_or_si256(_mm256_slli_epi32(f, 16), _mm256_sub_epi32(unit, f));
        const __m256i v =
            _mm256_srai_epi32(_mm256_madd_epi16(pairs, weights), kPositionFractionBits);
        AddEightFrames(mix + 2 * j, v, gains);
        offsets = _mm256_add_epi32(offsets, advance);
      }
    }
    for (; j + 8 <= frames; j += 8) {
      // A gather with scale 2 reads the pair of samples that starts at each sample index.
      const __m256i index = _mm256_srli_epi32(offsets, kPositionFractionBits);
      const __m256i pairs = _mm256_i32gather_epi32(pairsBase, index, 2);
      const __m256i f = _mm256_and_si256(offsets, mask);
      const __m256i weights = _mm256_or_si256(_mm256_slli_epi32(f, 16), _mm256_sub_epi32(unit, f));
      const __m256i v = _mm256_srai_epi32(_mm256_madd_epi16(pairs, weights), kPositionFractionBits);
      AddEightFrames(mix + 2 * j, v, gains);
      offsets = _mm256_add_epi32(offsets, advance);
    }
    return j + FallbackKernel::AddInterpolated(base, mix + 2 * j, frames - j, offset + j * step,
                                               step, left, right);
  }

  QUAVELOX_TARGET_AVX2 static uint32_t AddUnity(const int16_t* samples, int32_t* mix,
                                                uint32_t frames, int32_t left, int32_t right) {
    using namespace render_kernels_detail;
    const __m256i gains = GainPairs8(left, right);
    uint32_t j = 0;
    for (; j + 8 <= frames; j += 8) {
      const __m128i eight = _mm_loadu_si128(reinterpret_cast<const __m128i*>(samples + j));
      AddEightFrames(mix + 2 * j, _mm256_cvtepi16_epi32(eight), gains);
    }
    return j + FallbackKernel::AddUnity(samples + j, mix + 2 * j, frames - j, left, right);
  }

  QUAVELOX_TARGET_AVX2 static void LevelsOfDb(const double* db, int16_t* levels, uint32_t count) {
    LevelsOfDbAvx2(db, levels, count);
  }
};
#endif

// Interpolated frames at positions position + j * step, j < frames (frames <= 2205). Returns the
// position after the last frame.
template <class Kernel>
inline uint64_t AddInterpolatedFrames(const int16_t* samples, int32_t* mix, uint32_t frames,
                                      uint64_t position, uint32_t step, int32_t left,
                                      int32_t right) {
  const uint32_t done =
      Kernel::AddInterpolated(samples + SampleIndex(position), mix, frames,
                              static_cast<uint32_t>(Fraction(position)), step, left, right);
  position += static_cast<uint64_t>(done) * step;
  for (uint32_t j = done; j < frames; ++j) {
    const int32_t v = InterpolatedSample(samples, position);
    mix[2 * j] += v * left;
    mix[2 * j + 1] += v * right;
    position += step;
  }
  return position;
}

// Frames at step 1024 without interpolation: samples[j], j < frames.
template <class Kernel>
inline void AddUnityFrames(const int16_t* samples, int32_t* mix, uint32_t frames, int32_t left,
                           int32_t right) {
  for (uint32_t j = Kernel::AddUnity(samples, mix, frames, left, right); j < frames; ++j) {
    const int32_t v = samples[j];
    mix[2 * j] += v * left;
    mix[2 * j + 1] += v * right;
  }
}
