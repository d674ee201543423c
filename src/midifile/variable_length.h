// Variable-length quantities of Standard MIDI Files: 7 bits per byte, most significant group
// first, the top bit set on every byte but the last.
#pragma once

#include <cstdint>

constexpr int kMaxVarLenBytes = 5;  // a 32-bit value in shortest form

// Writes `value` in its shortest form into `out` and returns the byte count (1-5).
inline int EncodeVarLen(uint32_t value, uint8_t out[kMaxVarLenBytes]) {
  if (value < 0x80) {
    out[0] = static_cast<uint8_t>(value);
    return 1;
  }
  int count = 1;
  for (uint32_t rest = value >> 7; rest != 0; rest >>= 7)
    ++count;
  for (int i = 0; i < count; ++i) {
    uint8_t group = static_cast<uint8_t>((value >> (7 * (count - 1 - i))) & 0x7F);
    out[i] = i + 1 < count ? static_cast<uint8_t>(group | 0x80) : group;
  }
  return count;
}
