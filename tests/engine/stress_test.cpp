// The whole library under load: a host thread sends MIDI, changes settings and pauses and
// resumes while the real timer thread ticks and a device thread plays the virtual device.
// Run under ThreadSanitizer, this is the check that the threads share nothing unguarded.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <thread>
#include <vector>

#include "engine/engine_state.h"
#include "engine_test_env.h"
#include "platform/timer.h"
#include "platform/virtual.h"
#include "quavelox.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// The device's copy of the ring under the engine mutex, so it never overlaps a tick writing it.
uint32_t AdvanceVirtualOutput(uint32_t frames, int16_t* played) {
  std::lock_guard<std::mutex> lock(engineMutex);
  return AdvanceVirtualWaveOut(frames, played);
}

TEST_F(EngineTest, HostMessagesAndSettingsWhileTheRealTimerTicks) {
  ASSERT_TRUE(Load(SineBank()));
  SelectOutputDriver(OutputDriver::kVirtualDevice);
  StartMidi();

  // The device plays about in real time, 128 frames every 5.8 ms, as a sound card would.
  std::atomic<bool> done{false};
  std::atomic<uint64_t> loudFrames{0};
  std::thread device([&] {
    std::vector<int16_t> played(2 * 128);
    while (!done.load()) {
      AdvanceVirtualOutput(128, played.data());
      for (size_t i = 0; i < played.size(); i += 2) {
        if (std::abs(played[i]) > 100) loudFrames.fetch_add(1);
      }
      std::this_thread::sleep_for(5800us);
    }
  });

  unsigned seed = 12345;
  auto next = [&seed](unsigned range) {
    seed = seed * 1103515245u + 12345u;
    return (seed >> 16) % range;
  };
  const Clock::time_point end = Clock::now() + 2500ms;
  int round = 0;
  while (Clock::now() < end) {
    ++round;
    uint32_t channel = next(16);
    uint32_t key = 40 + next(50);
    MidiMessage(0x90 | channel | key << 8 | (1 + next(127)) << 16);
    if (next(3) == 0) MidiMessage(0x80 | channel | key << 8);
    switch (next(8)) {
      case 0:
        MidiMessage(0xB0 | channel | 7 << 8 | next(128) << 16);
        break;
      case 1:
        MidiMessage(0xB0 | channel | 64 << 8 | (next(2) ? 127 : 0) << 16);
        break;
      case 2:
        MidiMessage(0xE0 | channel | next(128) << 8 | next(128) << 16);
        break;
      case 3:
        MidiMessage(0xB0 | channel | 121 << 8);
        break;
      case 4:
        SetVolume(0.5f + next(50) / 100.0f);
        SetReverbGain(next(100) / 100.0f);
        break;
      case 5:
        SetReverbTime(static_cast<int32_t>(next(90)));
        MuteReverb(static_cast<int32_t>(next(2)));
        break;
      default:
        break;
    }
    EXPECT_GE(GetVolume(), 0.0f);
    EXPECT_LE(GetReverbGain(), 1.0f);
    if (round % 150 == 0) {
      PausePlay();
      std::this_thread::sleep_for(20ms);
      StartMidi();
    }
    std::this_thread::sleep_for(1ms);
  }

  done = true;
  device.join();
  StopMidi();
  EXPECT_EQ(CurrentRunState(), RunState::kStopped);
  EXPECT_GT(round, 500);
  // Ticks rendered the host's notes and the device played them a lap later.
  EXPECT_GT(loudFrames.load(), uint64_t{kOutputRate / 2});
}

}  // namespace
