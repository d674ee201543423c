// The envelope's decibel curve: level = trunc(16384 * 10^(dB * 0.05)), kept to 16 bits.
//
// The fast path builds 2^t from a 1024-entry table of 2^(i/1024), a short series and an
// exponent, to a relative error below 1e-14. Only the truncation of the value is kept, and the
// fast value is used only when it lies more than 1e-7 from an integer, where no error of that
// size (nor pow's own, under an ulp) can move the truncation; nearer an integer, and outside the
// usual range, pow decides. Inline, as the envelope runs it once per tick of every voice.
#pragma once

#include <array>
#include <bit>
#include <cmath>
#include <cstdint>

// Low 16 bits, as a signed number, of trunc(value); 0 for infinities and NaN.
int16_t TruncateToLow16(double value);
// The formula itself: trunc(16384.0 * pow(10.0, db * 0.05)), low 16 bits.
int16_t LevelOfDbByPow(double db);

namespace level_curve_detail {
constexpr int kTableBits = 10;
constexpr int kTableSize = 1 << kTableBits;
extern const std::array<double, kTableSize> powersOfTwo;  // 2^(i/1024)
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
}  // namespace level_curve_detail

// trunc(16384.0 * pow(10.0, db * 0.05)) kept to its low 16 bits.
inline int16_t LevelOfDb(double db) {
  using namespace level_curve_detail;
  const double t = db * kExponentPerDb;
  if (!(t > kFastLowest && t < kFastHighest)) return LevelOfDbByPow(db);  // also NaN
  const double scaled = t * kTableSize;                                   // exact: a power of two
  const double shifted = scaled + kRoundingShift;
  const double nearest = shifted - kRoundingShift;
  const int32_t m = static_cast<int32_t>(std::bit_cast<uint64_t>(shifted));  // round(t * 1024)
  const double x = (scaled - nearest) * (kLn2 / kTableSize);                 // |x| <= ln2 / 2048
  const double x2 = x * x;
  const double series = (1.0 + x) + x2 * (0.5 + x * (1.0 / 6));
  const uint64_t exponentBits =
      static_cast<uint64_t>((m >> kTableBits) + kUnityExponent + kDoubleExponentBias) << 52;
  const double value =
      powersOfTwo[m & (kTableSize - 1)] * std::bit_cast<double>(exponentBits) * series;
  const double valueShifted = value + kRoundingShift;
  const double fraction = value - (valueShifted - kRoundingShift);  // -0.5 .. 0.5
  if (std::fabs(fraction) < kIntegerGuard) return LevelOfDbByPow(db);
  // The nearest integer, less one when the value lies below it: the truncation.
  const int32_t whole =
      static_cast<int32_t>(std::bit_cast<uint64_t>(valueShifted)) - (fraction < 0.0 ? 1 : 0);
  return static_cast<int16_t>(whole);
}
