// The output ring, its wave header block, the device and timer of the output, and the tick's
// positions.
#pragma once

#include <cstdint>

#include "platform/wave_out.h"

constexpr uint32_t kOutputRate = 22050;
constexpr uint32_t kRingBytes = 17640;
constexpr uint32_t kRingSamples = kRingBytes / 2;   // 8820 samples, interleaved left then right
constexpr uint32_t kRingFrames = kRingSamples / 2;  // 4410 frames, 200 ms
constexpr uint32_t kWaveHeadBytes = 32;
static_assert(sizeof(WaveHeader) <= kWaveHeadBytes);

// The engine's references to the two output blocks that LoadDls allocates.
struct OutputBlocks {
  void* waveHead = nullptr;  // kWaveHeadBytes, holds the platform's wave header record
  int16_t* ring = nullptr;   // kRingSamples samples
};

extern OutputBlocks outputBlocks;

// The open device, the tick's timer and where the tick stands in the ring. The fields the
// tick reads and writes (positionQuery, playPosition, lastPosition, device) are touched only
// under the engine mutex; timerId only by the lifecycle calls.
struct OutputState {
  WaveOutHandle device = 0;   // from the last open; a closed device's handle is refused
  uint32_t timerId = 0;       // 0: no tick timer
  WaveTime positionQuery{};   // asked in bytes; a failed query leaves the last count in place
  uint16_t playPosition = 0;  // sample index 0..8819 where the latest tick found the device
  uint16_t lastPosition = 0;  // sample index 0..8819 from which the next tick writes
};

extern OutputState outputState;
