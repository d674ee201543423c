// PausePlay and StopMidi return only after a running tick has finished, and no tick starts
// after them, with the tick on another thread (a hand-fired timer and the real timer thread).
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>

#include "engine/engine_state.h"
#include "engine/exported_engine.h"
#include "engine_test_env.h"
#include "midifile/playback_cursor.h"
#include "platform/clock.h"
#include "platform/timer.h"
#include "platform/virtual.h"
#include "quavelox.h"

namespace {

using namespace std::chrono_literals;

uint32_t StampedElapsed() {
  std::lock_guard<std::mutex> lock(ExportedEngine().engineMutex);
  return ExportedEngine().tick.cursor.elapsedMs;
}

TEST_F(EngineTest, PauseWaitsForATickBlockedInAnotherThread) {
  ASSERT_TRUE(Load(SineBank()));
  SetVirtualClock(1000);
  StartMidi();
  SetVirtualWaveOutByteCount(4000);
  SetVirtualClock(1500);

  std::atomic<bool> paused{false};
  std::thread pauser;
  std::thread ticker;
  {
    std::unique_lock<std::mutex> hold(ExportedEngine().engineMutex);  // the tick will wait here
    ticker = std::thread([] { FireVirtualTimer(); });
    std::this_thread::sleep_for(30ms);  // let the tick reach the mutex
    pauser = std::thread([&] {
      PausePlay();
      paused = true;
    });
    std::this_thread::sleep_for(50ms);
    EXPECT_FALSE(paused.load());  // still waiting for the tick
  }
  pauser.join();
  ticker.join();
  EXPECT_EQ(StampedElapsed(), 500u);  // the blocked tick ran to its end before the pause
  EXPECT_EQ(ExportedEngine().tick.output.lastPosition, 2000);
  EXPECT_EQ(FireVirtualTimer(), 0u);
}

TEST_F(EngineTest, StopLeavesNoRealTimerTickRunningOrToCome) {
  ASSERT_TRUE(Load(SineBank()));
  SelectOutputDriver(OutputDriver::kVirtualDevice);
  SetVirtualClock(1000);
  StartMidi();
  std::this_thread::sleep_for(100ms);  // a few 40 ms ticks
  std::thread stopper;
  {
    std::unique_lock<std::mutex> hold(ExportedEngine().engineMutex);
    SetVirtualClock(2000);
    std::this_thread::sleep_for(150ms);  // a tick is now waiting for the mutex
    stopper = std::thread([] { StopMidi(); });
    std::this_thread::sleep_for(30ms);
  }
  stopper.join();
  EXPECT_EQ(StampedElapsed(), 1000u);  // the waiting tick finished before StopMidi returned
  SetVirtualClock(3000);
  std::this_thread::sleep_for(100ms);
  EXPECT_EQ(StampedElapsed(), 1000u);  // and none came after
}

}  // namespace
