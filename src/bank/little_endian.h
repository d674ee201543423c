// Little-endian reads and writes of the bank files' multi-byte fields.
#pragma once

#include <cstdint>
#include <cstring>

inline uint16_t ReadU16LE(const uint8_t* p) {
  // The bytes are widened to int before the shift: 0x34, 0x12 gives 0x1234.
  return static_cast<uint16_t>(p[0] | (p[1] << 8));
}
inline int16_t ReadI16LE(const uint8_t* p) {
  return static_cast<int16_t>(ReadU16LE(p));
}
inline uint32_t ReadU32LE(const uint8_t* p) {
  // Each byte becomes unsigned before shifting, since 0x80 moved up 24 bits would not fit a signed
  // int.
  return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
         (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[3]) << 24);
}
inline int32_t ReadI32LE(const uint8_t* p) {
  return static_cast<int32_t>(ReadU32LE(p));
}
inline float ReadF32LE(const uint8_t* p) {
  uint32_t bits = ReadU32LE(p);
  float f;
  // Copies the bit pattern unchanged, with no numeric conversion.
  std::memcpy(&f, &bits, sizeof f);
  return f;
}

inline void WriteU16LE(uint8_t* p, uint16_t v) {
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
}
inline void WriteU32LE(uint8_t* p, uint32_t v) {
  // Lowest byte first: 0x12345678 is stored as 78 56 34 12.
  for (int i = 0; i < 4; ++i)
    p[i] = static_cast<uint8_t>(v >> (8 * i));
}
inline void WriteF32LE(uint8_t* p, float f) {
  uint32_t bits;
  std::memcpy(&bits, &f, sizeof bits);
  WriteU32LE(p, bits);
}
