// The decibel curve over a run of independent inputs: the scalar loop, and an AVX2 form that
// converts four at a time with the same table, series and integer guard as LevelOfDb. A lane
// outside the fast range or within the guard of an integer is decided by pow, as in LevelOfDb,
// so every form gives LevelOfDb's result.
#pragma once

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
  const __m256d tableSize = _mm256_set1_pd(kTableSize);
  const __m256d shift = _mm256_set1_pd(kRoundingShift);
  const __m256d xScale = _mm256_set1_pd(kLn2 / kTableSize);
  const __m256d one = _mm256_set1_pd(1.0), half = _mm256_set1_pd(0.5);
  const __m256d sixth = _mm256_set1_pd(1.0 / 6);
  const __m256d guard = _mm256_set1_pd(kIntegerGuard);
  const __m256d signBit = _mm256_set1_pd(-0.0);
  const __m256i indexMask = _mm256_set1_epi64x(kTableSize - 1);
  const __m256i exponentOffset = _mm256_set1_epi32(kUnityExponent + kDoubleExponentBias);
  uint32_t k = 0;
  for (; k + 4 <= count; k += 4) {
    const __m256d in = _mm256_loadu_pd(db + k);
    const __m256d t = _mm256_mul_pd(in, perDb);
    // Ordered compares: NaN is outside the range.
    const __m256d inRange =
        _mm256_and_pd(_mm256_cmp_pd(t, lowest, _CMP_GT_OQ), _mm256_cmp_pd(t, highest, _CMP_LT_OQ));
    const __m256d scaled = _mm256_mul_pd(t, tableSize);
    const __m256d shifted = _mm256_add_pd(scaled, shift);
    const __m256d nearest = _mm256_sub_pd(shifted, shift);
    // round(t * 1024) as a 32-bit integer in the low half of each 64-bit lane.
    const __m256i m = _mm256_castpd_si256(shifted);
    const __m256i index = _mm256_and_si256(m, indexMask);
    // (m >> 10) + unity + bias in each low half, moved up into the exponent field; the high
    // halves shift out.
    const __m256i exponentBits =
        _mm256_slli_epi64(_mm256_add_epi32(_mm256_srai_epi32(m, kTableBits), exponentOffset), 52);
    const __m256d x = _mm256_mul_pd(_mm256_sub_pd(scaled, nearest), xScale);
    const __m256d x2 = _mm256_mul_pd(x, x);
    const __m256d series = _mm256_add_pd(
        _mm256_add_pd(one, x), _mm256_mul_pd(x2, _mm256_add_pd(half, _mm256_mul_pd(x, sixth))));
    const __m256d power = _mm256_i64gather_pd(powersOfTwo.data(), index, 8);
    const __m256d value =
        _mm256_mul_pd(_mm256_mul_pd(power, _mm256_castsi256_pd(exponentBits)), series);
    const __m256d valueShifted = _mm256_add_pd(value, shift);
    const __m256d fraction = _mm256_sub_pd(value, _mm256_sub_pd(valueShifted, shift));
    const __m256d clear = _mm256_cmp_pd(_mm256_andnot_pd(signBit, fraction), guard, _CMP_GE_OQ);
    const int fast = _mm256_movemask_pd(_mm256_and_pd(inRange, clear));
    const int below = _mm256_movemask_pd(_mm256_cmp_pd(fraction, _mm256_setzero_pd(), _CMP_LT_OQ));
    alignas(32) int64_t wholeBits[4];
    _mm256_store_si256(reinterpret_cast<__m256i*>(wholeBits), _mm256_castpd_si256(valueShifted));
    for (int lane = 0; lane < 4; ++lane) {
      if (fast & (1 << lane)) {
        // The nearest integer, less one when the value lies below it: the truncation.
        const int32_t whole = static_cast<int32_t>(wholeBits[lane]) - ((below >> lane) & 1);
        levels[k + lane] = static_cast<int16_t>(whole);
      } else {
        levels[k + lane] = LevelOfDbByPow(db[k + lane]);
      }
    }
  }
  for (; k < count; ++k)
    levels[k] = LevelOfDb(db[k]);
}
#endif
