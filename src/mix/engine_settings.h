// The five mixer settings. Atomics: the host's setters store them while the tick reads them.
#pragma once

#include <atomic>
#include <cstdint>

constexpr uint16_t kMaxReverbDelay = 2000;  // samples of the interleaved stream

struct EngineSettings {
  std::atomic<float> masterVolume{1.0f};  // 0.0-1.0
  std::atomic<float> reverbGain{0.0f};    // 0.0-1.0; 0.0 bypasses the echo
  std::atomic<uint16_t> reverbDelay{0};   // 0-kMaxReverbDelay
  std::atomic<int32_t> volumeMute{0};     // non-zero: no voice is rendered
  std::atomic<int32_t> reverbMute{0};     // exactly 1 bypasses the echo
};

// One instance for the life of the library; no lifecycle call resets it.
extern EngineSettings engineSettings;
