// CLOCK_MONOTONIC in milliseconds, or a fixed reading set by the host.
#include "platform/clock.h"

#include <time.h>

#include <atomic>

namespace {
std::atomic<bool> virtualClockSet{false};
std::atomic<uint32_t> virtualClockMs{0};
std::atomic<uint32_t> virtualClockStep{0};
}  // namespace

uint32_t MillisecondClock() {
  if (virtualClockSet.load(std::memory_order_acquire)) {
    return virtualClockMs.fetch_add(virtualClockStep.load());
  }
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  uint64_t ms =
      static_cast<uint64_t>(ts.tv_sec) * 1000u + static_cast<uint64_t>(ts.tv_nsec) / 1000000u;
  return static_cast<uint32_t>(ms);
}

void SetVirtualClock(uint32_t ms) {
  virtualClockMs.store(ms);
  virtualClockSet.store(true, std::memory_order_release);
}

void SetVirtualClockStep(uint32_t ms) {
  virtualClockStep.store(ms);
}

void ClearVirtualClock() {
  virtualClockSet.store(false, std::memory_order_release);
  virtualClockStep.store(0);
}
