// The timer front end: backend selection, capabilities and the resolution requests.
#include "platform/timer.h"

#include <atomic>
#include <mutex>

#include "platform/timer_driver.h"

namespace {

constexpr uint32_t kPosixMinPeriodMs = 1;
constexpr uint32_t kMaxPeriodMs = 1000000;

std::atomic<TimerBackend> selectedBackend{TimerBackend::kPosix};

std::mutex resolutionMutex;
uint32_t resolutionRequests = 0;

}  // namespace

void SelectTimerBackend(TimerBackend backend) {
  selectedBackend.store(backend);
}

TimerBackend SelectedTimerBackend() {
  return selectedBackend.load();
}

uint32_t GetTimerCaps(TimerCaps* caps, uint32_t capsSize) {
  if (!caps || capsSize != sizeof(TimerCaps)) return kTimerError;
  caps->periodMin = selectedBackend.load() == TimerBackend::kVirtual ? VirtualTimerMinPeriod()
                                                                     : kPosixMinPeriodMs;
  caps->periodMax = kMaxPeriodMs;
  return kTimerOk;
}

uint32_t BeginTimerPeriod(uint32_t periodMs) {
  if (periodMs == 0 || periodMs > kMaxPeriodMs) return kTimerError;
  std::lock_guard<std::mutex> lock(resolutionMutex);
  ++resolutionRequests;
  return kTimerOk;
}

uint32_t EndTimerPeriod(uint32_t periodMs) {
  if (periodMs == 0 || periodMs > kMaxPeriodMs) return kTimerError;
  std::lock_guard<std::mutex> lock(resolutionMutex);
  if (resolutionRequests == 0) return kTimerError;
  --resolutionRequests;
  return kTimerOk;
}

uint32_t StartPeriodicTimer(uint32_t periodMs, uint32_t resolutionMs, TimerProc proc,
                            uint32_t user) {
  if (!proc || periodMs == 0 || periodMs > kMaxPeriodMs || resolutionMs > kMaxPeriodMs) return 0;
  if (selectedBackend.load() == TimerBackend::kVirtual) {
    if (periodMs < VirtualTimerMinPeriod()) return 0;
    return StartVirtualTimer(periodMs, proc, user);
  }
  return StartPosixTimer(periodMs, proc, user);
}

uint32_t StopPeriodicTimer(uint32_t timerId) {
  if (timerId == 0) return kTimerError;
  if (timerId & kVirtualTimerIdBit) return StopVirtualTimer(timerId);
  return StopPosixTimer(timerId);
}
