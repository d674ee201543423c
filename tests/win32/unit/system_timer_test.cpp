// The Windows timer backend on the real multimedia timer: the procedure itself is what the
// system calls, with the timer's identifier and the user value, and a stop returns only after
// a call in progress has finished, also when the stop comes from the callback itself.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "platform/timer.h"
#include "platform/virtual.h"

namespace {

using namespace std::chrono_literals;

std::atomic<uint32_t> calls{0};
std::atomic<uint32_t> seenId{0}, seenUser{0};
std::atomic<bool> inCall{false}, callFinished{false};

void TIMER_PROC_CALL SlowCall(uint32_t timerId, uint32_t message, uint32_t user, uint32_t r1,
                              uint32_t r2) {
  if (message != 0 || r1 != 0 || r2 != 0) return;
  seenId = timerId;
  seenUser = user;
  if (calls++ != 0) return;
  inCall = true;
  std::this_thread::sleep_for(200ms);
  callFinished = true;
}

std::atomic<uint32_t> selfStopId{0};
std::atomic<uint32_t> selfStopResult{kTimerError};

void TIMER_PROC_CALL StopsItself(uint32_t timerId, uint32_t, uint32_t, uint32_t, uint32_t) {
  if (calls++ == 0) selfStopResult = StopPeriodicTimer(timerId);
}

template <typename F>
bool Eventually(F condition) {
  for (int i = 0; i < 1000 && !condition(); ++i)
    std::this_thread::sleep_for(5ms);
  return condition();
}

TEST(SystemTimer, CapsGiveAPeriodOfAFewMilliseconds) {
  TimerCaps caps{0, 0};
  ASSERT_EQ(GetTimerCaps(&caps, sizeof caps), kTimerOk);
  EXPECT_GE(caps.periodMin, 1u);
  EXPECT_LE(caps.periodMin, 40u);  // the tick's period is at least 40 ms either way
  EXPECT_EQ(BeginTimerPeriod(1), kTimerOk);
  EXPECT_EQ(EndTimerPeriod(1), kTimerOk);
  EXPECT_EQ(EndTimerPeriod(1), kTimerError) << "an end without its begin";
}

TEST(SystemTimer, StopWaitsForTheCallInProgress) {
  calls = 0;
  inCall = callFinished = false;
  const uint32_t id = StartPeriodicTimer(10, 1, SlowCall, 1234);
  ASSERT_NE(id, 0u);
  ASSERT_TRUE(Eventually([] { return inCall.load(); }));
  EXPECT_EQ(StopPeriodicTimer(id), kTimerOk);
  EXPECT_TRUE(callFinished) << "the stop returned while the callback still ran";
  EXPECT_EQ(seenId, id);
  EXPECT_EQ(seenUser, 1234u);
  const uint32_t after = calls;
  std::this_thread::sleep_for(100ms);
  EXPECT_EQ(calls, after) << "a call after the stop";
  EXPECT_EQ(StopPeriodicTimer(id), kTimerError) << "a stopped timer is gone";
}

TEST(SystemTimer, StopFromTheCallbackItselfReturns) {
  calls = 0;
  selfStopResult = kTimerError;
  const uint32_t id = StartPeriodicTimer(10, 1, StopsItself, 0);
  ASSERT_NE(id, 0u);
  ASSERT_TRUE(Eventually([] { return selfStopResult.load() == kTimerOk; }));
  std::this_thread::sleep_for(100ms);
  EXPECT_EQ(calls, 1u);
}

}  // namespace
