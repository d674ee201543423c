// The record of functions each wave-out backend fills; the front end (wave_out.cpp) checks
// handles and arguments once and calls exactly one open driver.
#pragma once

#include <cstdint>

#include "platform/wave_out.h"

struct WaveOutDriver {
  // Opens the device for a validated format; kWaveOutOk or an error.
  uint32_t (*open)(const PcmWaveFormat& format);
  // Plays `bytes` bytes at `data` from the first byte, looping, until reset or close.
  void (*play)(const uint8_t* data, uint32_t bytes);
  // Bytes played since open or reset; kWaveOutOk or an error that leaves `*bytes` alone.
  uint32_t (*position)(uint32_t* bytes);
  uint32_t (*pause)();
  uint32_t (*restart)();
  // Stops reading the buffer (it is not touched once this returns) and zeroes the position.
  void (*reset)();
  void (*close)();
};

extern const WaveOutDriver posixWaveOutDriver;
extern const WaveOutDriver virtualWaveOutDriver;
