// The envelope's decibel curve: level = trunc(16384 * 10^(dB * 0.05)), kept to 16 bits.
#pragma once

#include <cstdint>

// Low 16 bits, as a signed number, of trunc(value); 0 for infinities and NaN.
int16_t TruncateToLow16(double value);
// trunc(16384.0 * pow(10.0, db * 0.05)) kept to its low 16 bits.
int16_t LevelOfDb(double db);
