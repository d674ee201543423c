// Inner loops of the renderer: add frames of one voice at a fixed step and fixed gains into the
// MixBuffer, with no end or loop checks (the caller has counted the frames).
//
// The interpolation s0 + (((s1 - s0) * f) >> 10) equals (s0 * (1024 - f) + s1 * f) >> 10 exactly
// (1024 * s0 is a multiple of 1024), which maps onto a multiply-add of 16-bit pairs.
#pragma once

#include <cstdint>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "synth/fixed_point.h"

inline int32_t InterpolatedSample(const int16_t* samples, uint64_t position) {
  const int16_t* s = samples + SampleIndex(position);
  const int32_t s0 = s[0], s1 = s[1];
  return s0 + (((s1 - s0) * Fraction(position)) >> kPositionFractionBits);
}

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
inline int32_t LoadPair(const int16_t* s) {
  int32_t pair;
  std::memcpy(&pair, s, sizeof pair);
  return pair;
}
}  // namespace render_kernels_detail
#endif

// Interpolated frames at positions position + j * step, j < frames (frames <= 2205 keeps the
// offsets within 32 bits). Returns the position after the last frame.
inline uint64_t AddInterpolatedFrames(const int16_t* samples, int32_t* mix, uint32_t frames,
                                      uint64_t position, uint32_t step, int32_t left,
                                      int32_t right) {
  uint32_t j = 0;
#if defined(__SSE2__)
  using namespace render_kernels_detail;
  const int16_t* base = samples + SampleIndex(position);
  uint32_t offset = static_cast<uint32_t>(Fraction(position));
  const uint32_t first = offset;
  const __m128i gains = GainPairs(left, right);
  const __m128i mask = _mm_set1_epi32(static_cast<int32_t>(kPositionFractionMask));
  const __m128i unit = _mm_set1_epi32(1 << kPositionFractionBits);
  const __m128i advance = _mm_set1_epi32(static_cast<int32_t>(4 * step));
  __m128i offsets = _mm_setr_epi32(static_cast<int32_t>(first), static_cast<int32_t>(first + step),
                                   static_cast<int32_t>(first + 2 * step),
                                   static_cast<int32_t>(first + 3 * step));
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
  position += static_cast<uint64_t>(j) * step;
#endif
  for (; j < frames; ++j) {
    const int32_t v = InterpolatedSample(samples, position);
    mix[2 * j] += v * left;
    mix[2 * j + 1] += v * right;
    position += step;
  }
  return position;
}

// Frames at step 1024 without interpolation: samples[first + j], j < frames.
inline void AddUnityFrames(const int16_t* samples, int32_t* mix, uint32_t frames, int32_t left,
                           int32_t right) {
  uint32_t j = 0;
#if defined(__SSE2__)
  using namespace render_kernels_detail;
  const __m128i gains = GainPairs(left, right);
  for (; j + 4 <= frames; j += 4) {
    const __m128i four = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(samples + j));
    // Widen to 32-bit lanes; the high halves are ignored by the multiply-add with [gain, 0].
    AddFourFrames(mix + 2 * j, _mm_unpacklo_epi16(four, four), gains);
  }
#endif
  for (; j < frames; ++j) {
    const int32_t v = samples[j];
    mix[2 * j] += v * left;
    mix[2 * j + 1] += v * right;
  }
}
