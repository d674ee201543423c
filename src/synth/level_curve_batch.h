// The decibel curve over a run of independent inputs: the scalar loop, and an AVX2 form that
// converts four at a time with the same series and integer guard as LevelOfDb. A lane
// outside the fast range or within the guard of an integer is decided by pow, as in LevelOfDb,
// so every form gives LevelOfDb's result.
#pragma once

#include <algorithm>
#include <cstdint>

#include "synth/level_curve.h"

#if defined(__GNUC__) && (defined(__x86_64__) || defined(__i386__))
#include <immintrin.h>
#define QUAVELOX_HAS_AVX2_LEVELS 1
#endif

inline void LevelsOfDb(const double* db, int16_t* levels, uint32_t count) {
  for (uint32_t k = 0; k < count; ++k)
    levels[k] = LevelOfDb(db[k]);
}

#if defined(QUAVELOX_HAS_AVX2_LEVELS)
// Only for code compiled for AVX2 on a processor that has it. No fused multiply-add is used:
// the steps round as LevelOfDb's do (the guard would cover the difference anyway).
__attribute__((target("avx2"))) inline void LevelsOfDbAvx2(const double* db, int16_t* levels,
                                                           uint32_t count) {
  using namespace level_curve_detail;
  const __m256d perDb = _mm256_set1_pd(kExponentPerDb);
  const __m256d lowest = _mm256_set1_pd(kFastLowest), highest = _mm256_set1_pd(kFastHighest);
  const __m256d shift = _mm256_set1_pd(kRoundingShift);
  const __m256d ln2 = _mm256_set1_pd(kLn2);
  const __m256d guard = _mm256_set1_pd(kIntegerGuard);
  const __m256d signBit = _mm256_set1_pd(-0.0);
  const __m256i exponentOffset = _mm256_set1_epi32(kUnityExponent + kDoubleExponentBias);
  // The low 16 bits of each 64-bit lane, packed into the low 4 bytes of each 128-bit half.
  const __m256i low16 =
      _mm256_setr_epi8(0, 1, 8, 9, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, 0, 1, 8, 9, -1,
                       -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1);
  if (count < 4) {
    ::LevelsOfDb(db, levels, count);
    return;
  }
  // The last group ends at the last input, taking again some the one before took.
  for (uint32_t group = 0; group < count; group += 4) {
    const uint32_t k = group + 4 <= count ? group : count - 4;
    const __m256d in = _mm256_loadu_pd(db + k);
    const __m256d t = _mm256_mul_pd(in, perDb);
    // Ordered compares: NaN is outside the range.
    const __m256d inRange =
        _mm256_and_pd(_mm256_cmp_pd(t, lowest, _CMP_GT_OQ), _mm256_cmp_pd(t, highest, _CMP_LT_OQ));
    const __m256d shifted = _mm256_add_pd(t, shift);
    const __m256d nearest = _mm256_sub_pd(shifted, shift);
    const __m256d x = _mm256_mul_pd(_mm256_sub_pd(t, nearest), ln2);
    __m256d series;
    ExpSeries(x, series);
    // round(t) + unity + bias in the low half of each 64-bit lane, moved up into the exponent
    // field; the high halves shift out.
    const __m256i exponentBits =
        _mm256_slli_epi64(_mm256_add_epi32(_mm256_castpd_si256(shifted), exponentOffset), 52);
    const __m256d value = _mm256_mul_pd(series, _mm256_castsi256_pd(exponentBits));
    const __m256d valueShifted = _mm256_add_pd(value, shift);
    const __m256d fraction = _mm256_sub_pd(value, _mm256_sub_pd(valueShifted, shift));
    const __m256d clear = _mm256_cmp_pd(_mm256_andnot_pd(signBit, fraction), guard, _CMP_GE_OQ);
    const int fast = _mm256_movemask_pd(_mm256_and_pd(inRange, clear));
    // The nearest integer, less one (an all-ones compare) when the value lies below it.
    const __m256i below =
        _mm256_castpd_si256(_mm256_cmp_pd(fraction, _mm256_setzero_pd(), _CMP_LT_OQ));
    const __m256i whole = _mm256_add_epi64(_mm256_castpd_si256(valueShifted), below);
    const __m256i packed = _mm256_shuffle_epi8(whole, low16);
    const __m128i four =
        _mm_unpacklo_epi32(_mm256_castsi256_si128(packed), _mm256_extracti128_si256(packed, 1));
    _mm_storel_epi64(reinterpret_cast<__m128i*>(levels + k), four);
    if (fast != 0xF) [[unlikely]] {
      for (int lane = 0; lane < 4; ++lane) {
        if (!(fast & (1 << lane))) levels[k + lane] = LevelOfDbByPow(db[k + lane]);
      }
    }
  }
}

#if defined(__x86_64__)
#define QUAVELOX_HAS_AVX512_LEVELS 1
// The AVX2 form's steps eight at a time, with masks for its compares; only for code compiled
// for AVX-512 on a processor with AVX512F. Masked loads and stores for a run's last lanes, and
// masked forms where GCC 12 warns "may be used uninitialized" of the unmasked ones.
__attribute__((target("avx2,avx512f"))) inline void LevelsOfDbAvx512(const double* db,
                                                                     int16_t* levels,
                                                                     uint32_t count) {
  using namespace level_curve_detail;
  const __m512d perDb = _mm512_set1_pd(kExponentPerDb);
  const __m512d lowest = _mm512_set1_pd(kFastLowest), highest = _mm512_set1_pd(kFastHighest);
  const __m512d shift = _mm512_set1_pd(kRoundingShift);
  const __m512d ln2 = _mm512_set1_pd(kLn2);
  const __m512d guard = _mm512_set1_pd(kIntegerGuard);
  const __m512i exponentOffset = _mm512_set1_epi64(kUnityExponent + kDoubleExponentBias);
  const __m512i one = _mm512_set1_epi64(1);
  for (uint32_t k = 0; k < count; k += 8) {
    // The last group's lanes past the run read and write nothing.
    const auto lanes = static_cast<__mmask8>((1u << std::min<uint32_t>(8, count - k)) - 1);
    const __m512d in = _mm512_maskz_loadu_pd(lanes, db + k);
    const __m512d t = _mm512_mul_pd(in, perDb);
    const __mmask8 inRange =
        _mm512_cmp_pd_mask(t, lowest, _CMP_GT_OQ) & _mm512_cmp_pd_mask(t, highest, _CMP_LT_OQ);
    const __m512d shifted = _mm512_add_pd(t, shift);
    const __m512d nearest = _mm512_sub_pd(shifted, shift);
    const __m512d x = _mm512_mul_pd(_mm512_sub_pd(t, nearest), ln2);
    __m512d series;
    ExpSeries(x, series);
    // round(t) + unity + bias moved up into the exponent field: only the sum's low 12 bits
    // get there, which a 64-bit add leaves as the AVX2 form's 32-bit one does.
    const __m512i exponentBits = _mm512_maskz_slli_epi64(
        0xFF, _mm512_add_epi64(_mm512_castpd_si512(shifted), exponentOffset), 52);
    const __m512d value = _mm512_mul_pd(series, _mm512_castsi512_pd(exponentBits));
    const __m512d valueShifted = _mm512_add_pd(value, shift);
    const __m512d fraction = _mm512_sub_pd(value, _mm512_sub_pd(valueShifted, shift));
    const __mmask8 clear = _mm512_cmp_pd_mask(_mm512_abs_pd(fraction), guard, _CMP_GE_OQ);
    const __mmask8 fast = inRange & clear;
    const __mmask8 below = _mm512_cmp_pd_mask(fraction, _mm512_setzero_pd(), _CMP_LT_OQ);
    const __m512i whole = _mm512_mask_sub_epi64(_mm512_castpd_si512(valueShifted), below,
                                                _mm512_castpd_si512(valueShifted), one);
    _mm512_mask_cvtepi64_storeu_epi16(levels + k, lanes, whole);
    const __mmask8 slow = lanes & ~fast;
    if (slow != 0) [[unlikely]] {
      for (int lane = 0; lane < 8; ++lane) {
        if (slow & (1 << lane)) levels[k + lane] = LevelOfDbByPow(db[k + lane]);
      }
    }
  }
}
#endif
#endif
