// The decibel curve, fast and with the result of the pow formula.
//
// 2^t is built from a 1024-entry table of 2^(i/1024), a short series and an exponent, to a
// relative error below 1e-14. Only the truncation of the value is kept, and the fast value is
// used only when it lies more than 1e-7 from an integer, where no error of that size (nor pow's
// own, under an ulp) can move the truncation; nearer an integer, and outside the usual range,
// pow decides.
#include "synth/level_curve.h"

#include <array>
#include <bit>
#include <cmath>

namespace {
constexpr int kTableBits = 10;
constexpr int kTableSize = 1 << kTableBits;
// 10^(db * 0.05) = 2^(db * kExponentPerDb).
constexpr double kExponentPerDb = 0.05 * 3.321928094887362347870319429489390175864831393;
constexpr double kLn2 = 0.693147180559945309417232121458176568075500134;
constexpr double kIntegerGuard = 1e-7;
// Exponents t of 2^t for which 16384 * 2^t stays within (0.015, 2^16).
constexpr double kFastLowest = -20.0, kFastHighest = 1.9;
constexpr int kUnityExponent = 14;  // 16384 = 2^14
constexpr int kDoubleExponentBias = 1023;

const std::array<double, kTableSize> powersOfTwo = [] {
  std::array<double, kTableSize> table{};
  for (int i = 0; i < kTableSize; ++i)
    table[i] = std::exp2(static_cast<double>(i) / kTableSize);
  return table;
}();

int16_t ExactLevel(double db) {
  return TruncateToLow16(16384.0 * std::pow(10.0, db * 0.05));
}
}  // namespace

int16_t TruncateToLow16(double value) {
  if (!std::isfinite(value)) return 0;
  double whole = std::trunc(value);
  if (std::fabs(whole) < 2147483648.0) return static_cast<int16_t>(static_cast<int32_t>(whole));
  // fmod is exact, so this is the true low 16 bits of a huge whole number.
  return static_cast<int16_t>(static_cast<int32_t>(std::fmod(whole, 65536.0)));
}

int16_t LevelOfDb(double db) {
  // Adding 1.5 * 2^52 rounds a double of magnitude below 2^51 to an integer, held in the low
  // bits of the sum.
  constexpr double kRoundingShift = 6755399441055744.0;
  const double t = db * kExponentPerDb;
  if (!(t > kFastLowest && t < kFastHighest)) return ExactLevel(db);  // also NaN
  const double scaled = t * kTableSize;                               // exact: a power of two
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
  if (std::fabs(fraction) < kIntegerGuard) return ExactLevel(db);
  // The nearest integer, less one when the value lies below it: the truncation.
  const int32_t whole =
      static_cast<int32_t>(std::bit_cast<uint64_t>(valueShifted)) - (fraction < 0.0 ? 1 : 0);
  return static_cast<int16_t>(whole);
}
