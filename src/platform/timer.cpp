// The timer front end: capabilities, the resolution requests, and argument checks before a
// driver starts or stops a timer.
#include "platform/timer.h"

#include <mutex>

#include "platform/driver.h"

namespace {

constexpr uint32_t kMaxPeriodMs = 1000000;

std::mutex resolutionMutex;
uint32_t resolutionRequests = 0;

}  // namespace

uint32_t GetTimerCaps(const TimerDriver& driver, TimerCaps* caps, uint32_t capsSize) {
  if (!caps || capsSize != sizeof(TimerCaps)) return kTimerError;
  caps->periodMin = driver.minPeriod();
  caps->periodMax = kMaxPeriodMs;
  return kTimerOk;
}

uint32_t BeginTimerPeriod(uint32_t periodMs) {
  if (periodMs == 0 || periodMs > kMaxPeriodMs) return kTimerError;
  std::lock_guard<std::mutex> lock(resolutionMutex);
  ++resolutionRequests;
  BeginSystemTimerPeriod(periodMs);
  return kTimerOk;
}

uint32_t EndTimerPeriod(uint32_t periodMs) {
  if (periodMs == 0 || periodMs > kMaxPeriodMs) return kTimerError;
  std::lock_guard<std::mutex> lock(resolutionMutex);
  if (resolutionRequests == 0) return kTimerError;
  --resolutionRequests;
  EndSystemTimerPeriod(periodMs);
  return kTimerOk;
}

uint32_t StartPeriodicTimer(const TimerDriver& driver, uint32_t periodMs, uint32_t resolutionMs,
                            TimerProc proc, uint32_t user) {
  if (!proc || periodMs == 0 || periodMs > kMaxPeriodMs || resolutionMs > kMaxPeriodMs) return 0;
  // The driver refuses a period below its minimum itself: asking for the minimum here would be
  // a second capability query of the system's timer on every start.
  return driver.start(periodMs, resolutionMs, proc, user);
}

uint32_t StopPeriodicTimer(const TimerDriver& driver, uint32_t timerId) {
  if (timerId == 0) return kTimerError;
  return driver.stop(timerId);
}
