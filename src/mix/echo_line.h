// The echo stage's two histories of the interleaved output stream and their shared write index.
#pragma once

#include <cstdint>

struct EchoLine {
  int16_t* inputHistory = nullptr;   // kEchoSamples volume-scaled, clipped input samples (x)
  int16_t* outputHistory = nullptr;  // kEchoSamples samples written to the ring (y)
  uint16_t echoIndex = 0;            // next slot written in both; never reset
};
