// Periodic timers: the posix thread's schedule and stop, the virtual timer fired by hand.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "platform/timer.h"
#include "platform/timer_virtual.h"

namespace {

using Clock = std::chrono::steady_clock;

std::atomic<int> calls{0};
std::atomic<bool> inCallback{false};
std::atomic<uint32_t> seenUser{0};
std::atomic<uint32_t> seenId{0};
std::atomic<int> sleepMs{0};

void CountingProc(uint32_t id, uint32_t, uint32_t user, uint32_t, uint32_t) {
  inCallback.store(true);
  seenId.store(id);
  seenUser.store(user);
  if (int ms = sleepMs.load()) std::this_thread::sleep_for(std::chrono::milliseconds(ms));
  calls.fetch_add(1);
  inCallback.store(false);
}

void Reset() {
  calls = 0;
  inCallback = false;
  seenUser = 0;
  seenId = 0;
  sleepMs = 0;
}

TEST(PosixTimer, FiresOnAFixedScheduleWithItsIdAndUserValue) {
  Reset();
  SelectTimerBackend(TimerBackend::kPosix);
  // Each call sleeps 6 ms: a timer that slept a period after each call would manage only
  // about 300 / 16 calls in 300 ms; one that keeps its deadlines manages 30.
  sleepMs = 6;
  auto start = Clock::now();
  uint32_t id = StartPeriodicTimer(10, 1, CountingProc, 77);
  ASSERT_NE(id, 0u);
  std::this_thread::sleep_for(std::chrono::milliseconds(305));
  EXPECT_EQ(StopPeriodicTimer(id), kTimerOk);
  auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start);
  int expected = static_cast<int>(elapsed.count() / 10);
  EXPECT_GE(calls.load(), expected - 3);
  EXPECT_LE(calls.load(), expected + 1);
  EXPECT_EQ(seenUser.load(), 77u);
  EXPECT_EQ(seenId.load(), id);
  EXPECT_EQ(StopPeriodicTimer(id), kTimerError);  // already stopped
}

TEST(PosixTimer, StopWaitsForARunningCallback) {
  Reset();
  SelectTimerBackend(TimerBackend::kPosix);
  sleepMs = 60;
  uint32_t id = StartPeriodicTimer(5, 1, CountingProc, 0);
  ASSERT_NE(id, 0u);
  while (!inCallback.load())
    std::this_thread::yield();
  EXPECT_EQ(StopPeriodicTimer(id), kTimerOk);
  EXPECT_FALSE(inCallback.load());
  int after = calls.load();
  std::this_thread::sleep_for(std::chrono::milliseconds(30));
  EXPECT_EQ(calls.load(), after);
}

std::atomic<uint32_t> selfStopId{0};
std::atomic<int> selfStopCalls{0};
void SelfStoppingProc(uint32_t id, uint32_t, uint32_t, uint32_t, uint32_t) {
  selfStopCalls.fetch_add(1);
  selfStopId.store(StopPeriodicTimer(id) == kTimerOk ? id : 0);
}

TEST(PosixTimer, StopFromItsOwnCallbackDoesNotDeadlock) {
  SelectTimerBackend(TimerBackend::kPosix);
  uint32_t id = StartPeriodicTimer(2, 1, SelfStoppingProc, 0);
  ASSERT_NE(id, 0u);
  auto deadline = Clock::now() + std::chrono::seconds(2);
  while (selfStopId.load() == 0 && Clock::now() < deadline)
    std::this_thread::yield();
  EXPECT_EQ(selfStopId.load(), id);
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_EQ(selfStopCalls.load(), 1);
}

TEST(TimerArguments, BadStartsAndStopsFail) {
  SelectTimerBackend(TimerBackend::kPosix);
  EXPECT_EQ(StartPeriodicTimer(0, 1, CountingProc, 0), 0u);
  EXPECT_EQ(StartPeriodicTimer(10, 1, nullptr, 0), 0u);
  EXPECT_EQ(StopPeriodicTimer(0), kTimerError);
  EXPECT_EQ(StopPeriodicTimer(12345), kTimerError);
  TimerCaps caps{};
  EXPECT_EQ(GetTimerCaps(&caps, 4), kTimerError);
  ASSERT_EQ(GetTimerCaps(&caps, sizeof caps), kTimerOk);
  EXPECT_EQ(caps.periodMin, 1u);
  EXPECT_GE(caps.periodMax, 1000u);
  // An end without its begin is refused, so a stray end can't cancel another's request.
  EXPECT_EQ(BeginTimerPeriod(1), kTimerOk);
  EXPECT_EQ(EndTimerPeriod(1), kTimerOk);
  EXPECT_EQ(EndTimerPeriod(1), kTimerError);
}

TEST(VirtualTimer, FiresOnlyByHandAndReportsItsPeriod) {
  Reset();
  SelectTimerBackend(TimerBackend::kVirtual);
  SetVirtualTimerMinPeriod(50);
  TimerCaps caps{};
  ASSERT_EQ(GetTimerCaps(&caps, sizeof caps), kTimerOk);
  EXPECT_EQ(caps.periodMin, 50u);
  EXPECT_EQ(StartPeriodicTimer(40, 1, CountingProc, 0), 0u);  // below the minimum
  uint32_t id = StartPeriodicTimer(50, 1, CountingProc, 9);
  ASSERT_NE(id, 0u);
  EXPECT_EQ(VirtualTimerPeriod(), 50u);
  std::this_thread::sleep_for(std::chrono::milliseconds(70));
  EXPECT_EQ(calls.load(), 0);
  EXPECT_EQ(FireVirtualTimer(), 1u);
  EXPECT_EQ(FireVirtualTimer(), 1u);
  EXPECT_EQ(calls.load(), 2);
  EXPECT_EQ(seenUser.load(), 9u);
  EXPECT_EQ(seenId.load(), id);
  EXPECT_EQ(StopPeriodicTimer(id), kTimerOk);
  EXPECT_EQ(FireVirtualTimer(), 0u);
  EXPECT_EQ(VirtualTimerPeriod(), 0u);
  EXPECT_EQ(RunningVirtualTimers(), 0u);
  SetVirtualTimerMinPeriod(1);
  SelectTimerBackend(TimerBackend::kPosix);
}

TEST(VirtualTimer, StopWaitsForAFiringOnAnotherThread) {
  Reset();
  SelectTimerBackend(TimerBackend::kVirtual);
  sleepMs = 50;
  uint32_t id = StartPeriodicTimer(40, 1, CountingProc, 0);
  ASSERT_NE(id, 0u);
  std::thread firing([] { FireVirtualTimer(); });
  while (!inCallback.load())
    std::this_thread::yield();
  EXPECT_EQ(StopPeriodicTimer(id), kTimerOk);
  EXPECT_FALSE(inCallback.load());
  EXPECT_EQ(calls.load(), 1);
  firing.join();
  SelectTimerBackend(TimerBackend::kPosix);
}

}  // namespace
