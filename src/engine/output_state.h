// The output ring, its wave header block and the tick's positions.
#pragma once

#include <cstdint>

constexpr uint32_t kOutputRate = 22050;
constexpr uint32_t kRingBytes = 17640;
constexpr uint32_t kRingSamples = kRingBytes / 2;  // 8820 samples, interleaved left then right
constexpr uint32_t kRingFrames = kRingSamples / 2;  // 4410 frames, 200 ms
constexpr uint32_t kWaveHeadBytes = 32;

// The engine's references to the two output blocks that LoadDls allocates.
struct OutputBlocks {
  void* waveHead = nullptr;    // kWaveHeadBytes, holds the platform's wave header record
  int16_t* ring = nullptr;     // kRingSamples samples
};

extern OutputBlocks outputBlocks;
