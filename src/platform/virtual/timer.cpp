// Virtual timers: recorded by StartPeriodicTimer, called back only by FireVirtualTimer.
#include <atomic>
#include <mutex>
#include <thread>

#include "platform/virtual.h"
#include "platform/virtual/virtual_drivers.h"

namespace {

struct VirtualTimer {
  uint32_t id = 0;  // 0: slot free
  uint32_t periodMs = 0;
  TimerProc proc = nullptr;
  uint32_t user = 0;
  // Rises with each start. Freed slots are reused, so a timer's place in the table doesn't tell
  // its age.
  uint32_t order = 0;
};

constexpr int kMaxTimers = 16;

// Guards the table and the two counters below. It is never held while a callback runs, so
// callbacks may start and stop timers.
std::mutex tableMutex;
VirtualTimer timers[kMaxTimers];
uint32_t lastId = 0;
uint32_t lastOrder = 0;
std::atomic<uint32_t> minPeriodMs{1};

// Held for the whole of a firing, so a stop on another thread waits for it.
std::mutex fireMutex;
// The thread inside FireVirtualTimer, or the default id, which matches no running thread, when
// none is.
std::atomic<std::thread::id> firingThread{};

uint32_t MinPeriod() {
  return minPeriodMs.load();
}

// Returns 0 when the period is below the minimum or all 16 slots are taken.
uint32_t Start(uint32_t periodMs, uint32_t /*resolutionMs*/, TimerProc proc, uint32_t user) {
  if (periodMs < minPeriodMs.load()) return 0;
  std::lock_guard<std::mutex> lock(tableMutex);
  for (VirtualTimer& t : timers) {
    if (t.id != 0) continue;
    // The counter stays in the low 31 bits: after 0x7fffffff it becomes 0, which the next line
    // turns into 1. The marker bit is then added to every identifier.
    lastId = (lastId + 1) & ~kVirtualTimerIdBit;
    if (lastId == 0) lastId = 1;
    t = {lastId | kVirtualTimerIdBit, periodMs, proc, user, ++lastOrder};
    return t.id;
  }
  return 0;
}

// The slot is cleared before the wait, so no later round of a firing can pick the timer. The table
// lock is released first, because a callback in progress may need it to finish.
uint32_t Stop(uint32_t timerId) {
  bool found = false;
  {
    std::lock_guard<std::mutex> lock(tableMutex);
    for (VirtualTimer& t : timers) {
      if (t.id == timerId) {
        t = {};
        found = true;
      }
    }
  }
  if (!found) return kTimerError;
  // A callback that stops a timer runs on the thread that already holds fireMutex, and locking it
  // again would deadlock.
  if (firingThread.load() != std::this_thread::get_id()) {
    std::lock_guard<std::mutex> wait(fireMutex);
  }
  return kTimerOk;
}

}  // namespace

const TimerDriver virtualTimer = {MinPeriod, Start, Stop};

void SetVirtualTimerMinPeriod(uint32_t periodMs) {
  minPeriodMs.store(periodMs ? periodMs : 1);
}

uint32_t FireVirtualTimer() {
  std::lock_guard<std::mutex> fire(fireMutex);
  firingThread.store(std::this_thread::get_id());
  // Fire in start order; a timer stopped by an earlier callback is skipped.
  uint32_t fired = 0;
  // Orders start at 1, so 0 lets the first round consider every timer.
  uint32_t after = 0;
  for (;;) {
    VirtualTimer next{};
    {
      std::lock_guard<std::mutex> lock(tableMutex);
      // Finds the lowest order above the last one fired and copies that timer, so its callback
      // runs without the table lock. The table is scanned afresh each round, so a timer started by
      // a callback has a higher order and fires in this same call.
      for (const VirtualTimer& t : timers) {
        if (t.id != 0 && t.order > after && (next.id == 0 || t.order < next.order)) next = t;
      }
    }
    if (next.id == 0) break;
    after = next.order;
    next.proc(next.id, 0, next.user, 0, 0);
    ++fired;
  }
  firingThread.store(std::thread::id{});
  return fired;
}

uint32_t VirtualTimerPeriod() {
  std::lock_guard<std::mutex> lock(tableMutex);
  const VirtualTimer* latest = nullptr;
  for (const VirtualTimer& t : timers) {
    if (t.id != 0 && (!latest || t.order > latest->order)) latest = &t;
  }
  return latest ? latest->periodMs : 0;
}

uint32_t RunningVirtualTimers() {
  std::lock_guard<std::mutex> lock(tableMutex);
  uint32_t running = 0;
  for (const VirtualTimer& t : timers)
    running += t.id != 0;
  return running;
}
