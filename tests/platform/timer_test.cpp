// Periodic timers: the posix thread's schedule and stop, the virtual timer fired by hand.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "platform/timer.h"
#include "platform/virtual.h"

namespace {

using Clock = std::chrono::steady_clock;

// Written by the callback on the timer's thread and read by the test's thread, hence atomic. Tests
// share them, so a test using them calls Reset first.
std::atomic<int> calls{0};
std::atomic<bool> inCallback{false};
std::atomic<uint32_t> seenUser{0};
std::atomic<uint32_t> seenId{0};
// How long CountingProc stays inside a call; zero returns at once.
std::atomic<int> sleepMs{0};

// The flag goes up first and down last, and the count rises after the sleep. A stop that returned
// too early would therefore show the flag still up or a count that changes later.
void CountingProc(uint32_t id, uint32_t, uint32_t user, uint32_t, uint32_t) {
  inCallback.store(true);
  seenId.store(id);
  seenUser.store(user);
  if (int ms = sleepMs.load()) std::this_thread::sleep_for(std::chrono::milliseconds(ms));
  calls.fetch_add(1);
  inCallback.store(false);
}

// Call this before starting a timer, as a callback still running would write over the cleared
// values.
void Reset() {
  calls = 0;
  inCallback = false;
  seenUser = 0;
  seenId = 0;
  sleepMs = 0;
}

TEST(TimerSchedule, NextCallKeepsTheGridAndSkipsMissedCalls) {
  struct Case {
    int64_t due, now, expected;
  };
  // Period 10, calls due at 10, 20, 30...
  const Case cases[] = {
      {10, 16, 20},  // on time: one period on
      {10, 19, 20},  // late but inside its period: still the next grid point
      {10, 20, 30},  // ended exactly on the next due point: that one has passed
      {10, 47, 50},  // three periods missed: skipped, not run back to back
      {10, 10, 20},  // a call that took no time
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.now);
    // With due 10, now 47 and period 10, the points 20, 30 and 40 have passed, so the answer is
    // 50.
    const int64_t next = NextTimerDeadline(c.due, c.now, 10);
    EXPECT_EQ(next, c.expected);
    EXPECT_GT(next, c.now);
    EXPECT_EQ(next % 10, 0) << "the schedule drifted off start + k periods";
  }
}

constexpr int kPeriodMs = 10, kRunMs = 6, kMaxStamps = 64;
// Plain arrays, read only after the timer has stopped; the store to calls that ends each callback
// publishes the entries below the count.
Clock::time_point began[kMaxStamps], ended[kMaxStamps];

// The count is stored last, so an index below it has both stamps filled. Calls past kMaxStamps are
// still counted but leave no stamp.
void StampingProc(uint32_t id, uint32_t, uint32_t user, uint32_t, uint32_t) {
  const int n = calls.load();
  if (n < kMaxStamps) began[n] = Clock::now();
  seenId.store(id);
  seenUser.store(user);
  std::this_thread::sleep_for(std::chrono::milliseconds(kRunMs));
  if (n < kMaxStamps) ended[n] = Clock::now();
  calls.store(n + 1);
}

// What a loaded machine still guarantees: the calls arrive, in order, never overlapping, each
// on or after its own grid point (start + k periods), so never more calls than periods.
TEST(PosixTimer, CallsArriveOnTheGridWithItsIdAndUserValue) {
  Reset();
  SelectOutputDriver(OutputDriver::kSystem);
  constexpr int kWanted = 8;
  // Taken before the timer starts, so the timer's own origin can't be earlier and the lower bounds
  // below hold however slow the start is.
  const auto start = Clock::now();
  uint32_t id = StartPeriodicTimer(kPeriodMs, 1, StampingProc, 77);
  ASSERT_NE(id, 0u);
  // Eight calls need about 80 ms; the long limit makes a dead timer fail the test instead of
  // hanging it.
  const auto deadline = start + std::chrono::seconds(10);
  while (calls.load() < kWanted && Clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  EXPECT_EQ(StopPeriodicTimer(id), kTimerOk);
  // Read after the stop returns, so the span covers every call made.
  const auto stopped = Clock::now();
  const int n = std::min(calls.load(), kMaxStamps);
  ASSERT_GE(n, kWanted) << "the timer stopped calling";
  EXPECT_EQ(seenUser.load(), 77u);
  EXPECT_EQ(seenId.load(), id);
  for (int k = 0; k < n; ++k) {
    SCOPED_TRACE(k);
    // The first call is due one period after the start: k = 0 at 10 ms, k = 7 at 80 ms.
    EXPECT_GE(began[k], start + std::chrono::milliseconds(kPeriodMs * (k + 1)))
        << "a call came before its place in the schedule: calls bunched";
    if (k > 0) {
      EXPECT_GE(began[k], ended[k - 1]) << "calls overlapped";
    }
  }
  // The division drops a part period, so a span of 85 ms allows at most 8 calls.
  EXPECT_LE(n, (stopped - start) / std::chrono::milliseconds(kPeriodMs));
  EXPECT_EQ(StopPeriodicTimer(id), kTimerError);  // already stopped
}

TEST(PosixTimer, StopWaitsForARunningCallback) {
  Reset();
  SelectOutputDriver(OutputDriver::kSystem);
  // A long call against a 5 ms period makes the stop below land while the callback is still
  // sleeping.
  sleepMs = 60;
  uint32_t id = StartPeriodicTimer(5, 1, CountingProc, 0);
  ASSERT_NE(id, 0u);
  while (!inCallback.load())
    std::this_thread::yield();
  EXPECT_EQ(StopPeriodicTimer(id), kTimerOk);
  EXPECT_FALSE(inCallback.load());
  int after = calls.load();
  // Six periods pass here, enough for a timer still running to call again.
  std::this_thread::sleep_for(std::chrono::milliseconds(30));
  EXPECT_EQ(calls.load(), after);
}

std::atomic<uint32_t> selfStopId{0};
std::atomic<int> selfStopCalls{0};
void SelfStoppingProc(uint32_t id, uint32_t, uint32_t, uint32_t, uint32_t) {
  selfStopCalls.fetch_add(1);
  // The id is stored only if the stop succeeded from inside the callback, so the waiting test sees
  // zero until then.
  selfStopId.store(StopPeriodicTimer(id) == kTimerOk ? id : 0);
}

TEST(PosixTimer, StopFromItsOwnCallbackDoesNotDeadlock) {
  SelectOutputDriver(OutputDriver::kSystem);
  uint32_t id = StartPeriodicTimer(2, 1, SelfStoppingProc, 0);
  ASSERT_NE(id, 0u);
  // The time limit ends the wait if the callback never gets out of its own stop.
  auto deadline = Clock::now() + std::chrono::seconds(2);
  while (selfStopId.load() == 0 && Clock::now() < deadline)
    std::this_thread::yield();
  EXPECT_EQ(selfStopId.load(), id);
  // Ten periods pass, in which a timer not really stopped would raise the count above 1.
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_EQ(selfStopCalls.load(), 1);
}

TEST(TimerArguments, BadStartsAndStopsFail) {
  SelectOutputDriver(OutputDriver::kSystem);
  EXPECT_EQ(StartPeriodicTimer(0, 1, CountingProc, 0), 0u);
  EXPECT_EQ(StartPeriodicTimer(10, 1, nullptr, 0), 0u);
  EXPECT_EQ(StopPeriodicTimer(0), kTimerError);
  EXPECT_EQ(StopPeriodicTimer(12345), kTimerError);
  TimerCaps caps{};
  // Four bytes can't hold both limits, so the call is refused.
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
  SelectOutputDriver(OutputDriver::kVirtual);
  SetVirtualTimerMinPeriod(50);
  TimerCaps caps{};
  ASSERT_EQ(GetTimerCaps(&caps, sizeof caps), kTimerOk);
  EXPECT_EQ(caps.periodMin, 50u);
  EXPECT_EQ(StartPeriodicTimer(40, 1, CountingProc, 0), 0u);  // below the minimum
  uint32_t id = StartPeriodicTimer(50, 1, CountingProc, 9);
  ASSERT_NE(id, 0u);
  EXPECT_EQ(VirtualTimerPeriod(), 50u);
  // Longer than the 50 ms period, so a timer driven by the clock would have called by now.
  std::this_thread::sleep_for(std::chrono::milliseconds(70));
  EXPECT_EQ(calls.load(), 0);
  EXPECT_EQ(FireVirtualTimer(), 1u);
  EXPECT_EQ(FireVirtualTimer(), 1u);
  EXPECT_EQ(calls.load(), 2);
  EXPECT_EQ(seenUser.load(), 9u);
  EXPECT_EQ(seenId.load(), id);
  EXPECT_EQ(StopPeriodicTimer(id), kTimerOk);
  // With the timer stopped there is nothing to fire, so the result drops from 1 to 0.
  EXPECT_EQ(FireVirtualTimer(), 0u);
  EXPECT_EQ(VirtualTimerPeriod(), 0u);
  EXPECT_EQ(RunningVirtualTimers(), 0u);
  // The minimum period and the driver outlive the test, so put them back for the tests that
  // follow.
  SetVirtualTimerMinPeriod(1);
  SelectOutputDriver(OutputDriver::kSystem);
}

TEST(VirtualTimer, StopWaitsForAFiringOnAnotherThread) {
  Reset();
  SelectOutputDriver(OutputDriver::kVirtual);
  sleepMs = 50;
  uint32_t id = StartPeriodicTimer(40, 1, CountingProc, 0);
  ASSERT_NE(id, 0u);
  // The callback runs inside the firing call, so a second thread is needed to stop the timer in
  // the middle of it.
  std::thread firing([] { FireVirtualTimer(); });
  while (!inCallback.load())
    std::this_thread::yield();
  EXPECT_EQ(StopPeriodicTimer(id), kTimerOk);
  EXPECT_FALSE(inCallback.load());
  EXPECT_EQ(calls.load(), 1);
  firing.join();
  SelectOutputDriver(OutputDriver::kSystem);
}

}  // namespace
