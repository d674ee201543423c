// The whole library under load: a host thread sends MIDI, changes settings and pauses and
// resumes while the real timer thread ticks and a device thread plays the virtual device.
// Run under ThreadSanitizer, this is the check that the threads share nothing unguarded.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <iterator>
#include <thread>
#include <vector>

#include "engine/engine_state.h"
#include "engine/exported_engine.h"
#include "engine_test_env.h"
#include "platform/timer.h"
#include "platform/virtual.h"
#include "quavelox.h"
#include "support/four_host_threads.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// The device's copy of the ring under the engine mutex, so it never overlaps a tick writing it.
uint32_t AdvanceVirtualOutput(uint32_t frames, int16_t* played) {
  std::lock_guard<std::mutex> lock(ExportedEngine().engineMutex);
  return AdvanceVirtualWaveOut(frames, played);
}

// The linked engine's exports, for the host threads shared with the Windows host session.
struct LinkedExports {
  QuaveloxVoidFn ClosePlay = ::ClosePlay;
  QuaveloxIntFn GetMuteReverb = ::GetMuteReverb;
  QuaveloxIntFn GetMuteVolume = ::GetMuteVolume;
  QuaveloxFloatFn GetReverbGain = ::GetReverbGain;
  QuaveloxIntFn GetReverbTime = ::GetReverbTime;
  QuaveloxFloatFn GetVolume = ::GetVolume;
  QuaveloxIntFn LoadDls = ::LoadDls;
  QuaveloxMidiMessageFn MidiMessage = ::MidiMessage;
  QuaveloxSetIntFn MuteReverb = ::MuteReverb;
  QuaveloxSetIntFn MuteVolume = ::MuteVolume;
  QuaveloxVoidFn PausePlay = ::PausePlay;
  QuaveloxReadMidiFileFn ReadMidiFile = ::ReadMidiFile;
  QuaveloxSetFloatFn SetReverbGain = ::SetReverbGain;
  QuaveloxSetIntFn SetReverbTime = ::SetReverbTime;
  QuaveloxSetFloatFn SetVolume = ::SetVolume;
  QuaveloxVoidFn StartMidi = ::StartMidi;
  QuaveloxVoidFn StopMidi = ::StopMidi;
  QuaveloxTimerCallBackFn TimerCallBack = ::TimerCallBack;
  QuaveloxVoidFn UnloadDls = ::UnloadDls;
};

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
  constexpr int kRounds = 1500;
  for (int round = 1; round <= kRounds; ++round) {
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

  // Ticks rendered the host's notes and the device played them a lap later.
  MidiMessage(0x90 | 69 << 8 | 100 << 16);
  const Clock::time_point deadline = Clock::now() + 20s;
  while (loudFrames.load() == 0 && Clock::now() < deadline)
    std::this_thread::sleep_for(10ms);
  done = true;
  device.join();
  StopMidi();
  EXPECT_EQ(CurrentRunState(), RunState::kStopped);
  EXPECT_GT(loudFrames.load(), 0u);
}

// Four host threads call every export at once, the block exports among them, while the real
// timer ticks and a device thread plays the virtual device: under ThreadSanitizer nothing is
// shared unguarded, and no call waits long on another (a watchdog notes the longest call). The
// Windows host session runs the same threads on quavelox.dll and the system's device.
TEST_F(EngineTest, FourHostThreadsCallEveryExportWhileTicksRun) {
  ASSERT_TRUE(Load(SineBank()));
  dir_.Write("song.mid",
             std::vector<unsigned char>(std::begin(kHostThreadSong), std::end(kHostThreadSong)));
  const std::string song = dir_.File("song.mid");
  SelectOutputDriver(OutputDriver::kVirtualDevice);
  StartMidi();

  std::atomic<bool> done{false};
  std::thread device([&] {
    std::vector<int16_t> played(2 * 128);
    while (!done.load()) {
      AdvanceVirtualOutput(128, played.data());
      std::this_thread::sleep_for(5800us);
    }
  });

  constexpr int kRounds = 400;
  const LinkedExports exports;
  HostCallWatch watch;
  std::vector<std::thread> hosts;
  for (int t = 0; t < kHostThreads; ++t)
    hosts.emplace_back([&, t] { RunHostThread(exports, t, kRounds, song, &watch); });
  for (std::thread& t : hosts)
    t.join();
  done = true;
  device.join();
  StopMidi();
  EXPECT_LT(watch.longestUs.load(), kLongestHostCallUs);
  std::printf("four host threads: %llu calls, the longest %.1f ms\n",
              static_cast<unsigned long long>(watch.calls.load()), watch.longestUs.load() / 1000.0);
}

}  // namespace
