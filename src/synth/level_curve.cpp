// The decibel curve's exact path and the 16-bit truncation.
#include "synth/level_curve.h"

int16_t TruncateToLow16(double value) {
  if (!std::isfinite(value)) return 0;
  double whole = std::trunc(value);
  if (std::fabs(whole) < 2147483648.0) return static_cast<int16_t>(static_cast<int32_t>(whole));
  // fmod is exact, so this is the true low 16 bits of a huge whole number.
  return static_cast<int16_t>(static_cast<int32_t>(std::fmod(whole, 65536.0)));
}

int16_t LevelOfDbByPow(double db) {
  return TruncateToLow16(16384.0 * std::pow(10.0, db * 0.05));
}
