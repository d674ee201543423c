// The envelope's decibel curve: level = trunc(16384 * 10^(dB * 0.05)), kept to 16 bits.
//
// The fast path builds 2^t as 2^round(t) times e^x, x = (t - round(t)) ln 2, |x| <= 0.347, from
// the Taylor polynomial of degree 11 in Estrin's form (short dependency chains, no table), to a
// relative error near 1e-14. Only the truncation of the value is kept, and the fast value is used
// only when it lies more than 1e-7 from an integer, where no error of that size (nor pow's own,
// under an ulp) can move the truncation; nearer an integer, and outside the usual range, pow
// decides. Inline, as the envelope runs it once per tick of every voice.
#pragma once

#include <bit>
#include <cmath>
#include <cstdint>

// Low 16 bits, as a signed number, of trunc(value); 0 for infinities and NaN.
int16_t TruncateToLow16(double value);
// The formula itself: trunc(16384.0 * pow(10.0, db * 0.05)), low 16 bits.
int16_t LevelOfDbByPow(double db);

namespace level_curve_detail {
// 10^(db * 0.05) = 2^(db * kExponentPerDb).
constexpr double kExponentPerDb = 0.05 * 3.321928094887362347870319429489390175864831393;
constexpr double kLn2 = 0.693147180559945309417232121458176568075500134;
constexpr double kIntegerGuard = 1e-7;
// Exponents t of 2^t for which 16384 * 2^t stays within (0.015, 2^16).
constexpr double kFastLowest = -20.0, kFastHighest = 1.9;
constexpr int kUnityExponent = 14;  // 16384 = 2^14
constexpr int kDoubleExponentBias = 1023;
// Adding 1.5 * 2^52 rounds a double of magnitude below 2^51 to an integer, held in the low
// bits of the sum.
constexpr double kRoundingShift = 6755399441055744.0;

// 1 / k! for the polynomial of e^x.
constexpr double InverseFactorial(int k) {
  double f = 1.0;
  for (int j = 2; j <= k; ++j)
    f *= j;
  return 1.0 / f;
}
constexpr double kC0 = 1.0, kC1 = 1.0, kC2 = InverseFactorial(2), kC3 = InverseFactorial(3),
                 kC4 = InverseFactorial(4), kC5 = InverseFactorial(5), kC6 = InverseFactorial(6),
                 kC7 = InverseFactorial(7), kC8 = InverseFactorial(8), kC9 = InverseFactorial(9),
                 kC10 = InverseFactorial(10), kC11 = InverseFactorial(11);

// e^x for |x| <= ln2 / 2, for a double or a vector of doubles (whose operators work lane by
// lane and broadcast the constants), so both forms round every step alike. By reference and
// always inlined, so the vector form compiles inside its caller's target.
template <class V>
[[gnu::always_inline]] inline void ExpSeries(const V& x, V& series) {
  const V x2 = x * x, x4 = x2 * x2, x8 = x4 * x4;
  const V q0 = kC0 + kC1 * x, q1 = kC2 + kC3 * x, q2 = kC4 + kC5 * x;
  const V q3 = kC6 + kC7 * x, q4 = kC8 + kC9 * x, q5 = kC10 + kC11 * x;
  const V r0 = q0 + q1 * x2, r1 = q2 + q3 * x2, r2 = q4 + q5 * x2;
  series = (r0 + r1 * x4) + r2 * x8;
}
}  // namespace level_curve_detail

// trunc(16384.0 * pow(10.0, db * 0.05)) kept to its low 16 bits.
inline int16_t LevelOfDb(double db) {
  using namespace level_curve_detail;
  const double t = db * kExponentPerDb;
  if (!(t > kFastLowest && t < kFastHighest)) return LevelOfDbByPow(db);  // also NaN
  const double shifted = t + kRoundingShift;
  const double nearest = shifted - kRoundingShift;
  const int32_t n = static_cast<int32_t>(std::bit_cast<uint64_t>(shifted));  // round(t)
  // Exact: t and its nearest integer are within a factor of two of each other, or that is 0.
  const double x = (t - nearest) * kLn2;
  double series;
  ExpSeries(x, series);
  const uint64_t exponentBits = static_cast<uint64_t>(n + kUnityExponent + kDoubleExponentBias)
                                << 52;
  const double value = series * std::bit_cast<double>(exponentBits);
  const double valueShifted = value + kRoundingShift;
  const double fraction = value - (valueShifted - kRoundingShift);  // -0.5 .. 0.5
  if (std::fabs(fraction) < kIntegerGuard) return LevelOfDbByPow(db);
  // The nearest integer, less one when the value lies below it: the truncation.
  const int32_t whole =
      static_cast<int32_t>(std::bit_cast<uint64_t>(valueShifted)) - (fraction < 0.0 ? 1 : 0);
  return static_cast<int16_t>(whole);
}
