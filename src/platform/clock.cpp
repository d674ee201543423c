// The millisecond clock: the system's, or a reading the host has set.
#include <atomic>

#include "platform/clock.h"
#include "platform/driver.h"
#include "platform/virtual.h"

namespace {
std::atomic<bool> virtualClockSet{false};
std::atomic<uint32_t> virtualClockMs{0};
std::atomic<uint32_t> virtualClockStep{0};
}  // namespace

uint32_t MillisecondClock() {
  if (virtualClockSet.load(std::memory_order_acquire)) {
    // A plain read unless the clock steps: the renderer reads it once per voice.
    const uint32_t step = virtualClockStep.load();
    return step == 0 ? virtualClockMs.load() : virtualClockMs.fetch_add(step);
  }
  return SystemMilliseconds();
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
