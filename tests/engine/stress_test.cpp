// The whole library under load: a host thread sends MIDI, changes settings and pauses and
// resumes while the real timer thread ticks and a device thread plays the virtual device.
// Run under ThreadSanitizer, this is the check that the threads share nothing unguarded.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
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
// shared unguarded, and no call waits long on another (a watchdog notes the longest call).
TEST_F(EngineTest, FourHostThreadsCallEveryExportWhileTicksRun) {
  ASSERT_TRUE(Load(SineBank()));
  // A small song for ReadMidiFile: a program change and a note.
  dir_.Write("song.mid", std::vector<unsigned char>{
                             'M', 'T', 'h',  'd',  0,    0,    0,    6,    0,    1,  0, 1,
                             0,   96,  'M',  'T',  'r',  'k',  0,    0,    0,    12, 0, 0xC0,
                             0,   0,   0x90, 0x45, 0x60, 0x00, 0xFF, 0x2F, 0x00, 0});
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

  // Each host thread times its calls; the watchdog keeps the longest.
  constexpr int kThreads = 4, kRounds = 400;
  std::atomic<int64_t> longestUs{0};
  std::atomic<uint64_t> calls{0};
  auto timed = [&](auto call) {
    const auto began = Clock::now();
    call();
    const int64_t us =
        std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - began).count();
    int64_t seen = longestUs.load();
    while (us > seen && !longestUs.compare_exchange_weak(seen, us)) {
    }
    calls.fetch_add(1);
  };
  auto host = [&](int which) {
    unsigned seed = 777u + static_cast<unsigned>(which);
    auto next = [&seed](unsigned range) {
      seed = seed * 1103515245u + 12345u;
      return (seed >> 16) % range;
    };
    for (int round = 0; round < kRounds; ++round) {
      const uint32_t channel = next(16), key = 40 + next(50);
      timed([&] { MidiMessage(0x90 | channel | key << 8 | (1 + next(127)) << 16); });
      switch (which) {
        case 0:  // messages and settings
          timed([&] { MidiMessage(0x80 | channel | key << 8); });
          timed([&] { SetVolume(next(100) / 100.0f); });
          timed([&] { SetReverbGain(next(100) / 100.0f); });
          timed([&] { SetReverbTime(static_cast<int32_t>(next(90))); });
          timed([&] { MuteVolume(static_cast<int32_t>(next(2))); });
          timed([&] { MuteReverb(static_cast<int32_t>(next(2))); });
          break;
        case 1:  // the MIDI file
          timed([&] { ReadMidiFile(song.c_str()); });
          break;
        case 2:  // the bank
          if (round % 8 == 0) {
            timed([] { UnloadDls(); });
            timed([] { LoadDls(); });
          }
          break;
        default:  // the lifecycle and the getters
          timed([&] {
            switch (next(4)) {
              case 0:
                PausePlay();
                break;
              case 1:
                StopMidi();
                break;
              case 2:
                ClosePlay();
                break;
              default:
                StartMidi();
                break;
            }
          });
          timed([] {
            (void)GetVolume();
            (void)GetReverbGain();
            (void)GetReverbTime();
            (void)GetMuteVolume();
            (void)GetMuteReverb();
          });
          break;
      }
    }
  };
  std::vector<std::thread> hosts;
  for (int t = 0; t < kThreads; ++t)
    hosts.emplace_back(host, t);
  for (std::thread& t : hosts)
    t.join();
  done = true;
  device.join();
  StopMidi();
  // A call that waited on another for more than a moment (a stall, a deadlock broken only by a
  // timeout) shows here; a busy machine's scheduling stays far below it.
  EXPECT_LT(longestUs.load(), 2000000);
  std::printf("four host threads: %llu calls, the longest %.1f ms\n",
              static_cast<unsigned long long>(calls.load()), longestUs.load() / 1000.0);
}

}  // namespace
