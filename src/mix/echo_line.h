// The echo stage's two 2000-sample histories and their shared write index.
#pragma once

#include <cstdint>

constexpr int kEchoSamples = 2000;
constexpr int kEchoHistoryBytes = kEchoSamples * 2;

struct EchoLine {
  int16_t* inputHistory = nullptr;   // volume-scaled, clipped input samples (x)
  int16_t* outputHistory = nullptr;  // samples written to the ring (y)
  uint16_t echoIndex = 0;            // next slot written in both; never reset
};

// Histories allocated by the sample loader and released by UnloadDls, under the engine mutex.
extern EchoLine echoLine;
