// Periodic timers on std::thread: each timer's thread sleeps until its next deadline on the
// steady clock, so the schedule does not drift with the callback's run time.
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>

#include "platform/driver.h"

namespace {

using Clock = std::chrono::steady_clock;

// Held through shared_ptr by both the table and the timer's own thread, so the mutex and condition
// variable outlive a Stop that detaches.
struct PosixTimer {
  uint32_t id = 0;
  std::mutex mutex;
  std::condition_variable wake;
  bool stopping = false;
  std::thread thread;
};

constexpr int kMaxTimers = 16;

std::mutex tableMutex;
std::shared_ptr<PosixTimer> timers[kMaxTimers];
uint32_t lastId = 0;

void RunTimer(std::shared_ptr<PosixTimer> timer, uint32_t periodMs, TimerProc proc, uint32_t user) {
  const Clock::duration period = std::chrono::milliseconds(periodMs);
  Clock::time_point due = Clock::now() + period;
  std::unique_lock<std::mutex> lock(timer->mutex);
  while (!timer->stopping) {
    // True only once stopping is set, even if that happened before the wait; false means the
    // deadline passed and the callback is due.
    if (timer->wake.wait_until(lock, due, [&] { return timer->stopping; })) break;
    // The callback runs unlocked because it may call Stop on its own timer, which takes this same
    // mutex.
    lock.unlock();
    proc(timer->id, 0, user, 0, 0);
    lock.lock();
    due = Clock::time_point(Clock::duration(NextTimerDeadline(
        due.time_since_epoch().count(), Clock::now().time_since_epoch().count(), period.count())));
  }
}

constexpr uint32_t kMinPeriodMs = 1;

uint32_t MinPeriod() {
  return kMinPeriodMs;
}

uint32_t Start(uint32_t periodMs, uint32_t /*resolutionMs*/, TimerProc proc, uint32_t user) {
  std::lock_guard<std::mutex> lock(tableMutex);
  int slot = 0;
  while (slot < kMaxTimers && timers[slot])
    ++slot;
  if (slot == kMaxTimers) return 0;
  auto timer = std::make_shared<PosixTimer>();
  // Skips 0, which Start returns on failure, and ids carrying kVirtualTimerIdBit; numbering
  // resumes at 1.
  if (++lastId & kVirtualTimerIdBit || lastId == 0) lastId = 1;
  timer->id = lastId;
  try {
    // With tableMutex still held, a first callback that calls Stop waits until the thread handle
    // and slot are filled in.
    timer->thread = std::thread(RunTimer, timer, periodMs, proc, user);
  } catch (const std::system_error&) {
    return 0;
  }
  timers[slot] = timer;
  return timer->id;
}

uint32_t Stop(uint32_t timerId) {
  std::shared_ptr<PosixTimer> timer;
  {
    std::lock_guard<std::mutex> lock(tableMutex);
    for (auto& t : timers) {
      if (t && t->id == timerId) {
        // Emptying the slot under the lock makes a second Stop of this id return kTimerError.
        timer = std::move(t);
        t.reset();
        break;
      }
    }
  }
  if (!timer) return kTimerError;
  {
    std::lock_guard<std::mutex> lock(timer->mutex);
    timer->stopping = true;
  }
  timer->wake.notify_all();
  if (timer->thread.get_id() == std::this_thread::get_id()) {
    timer->thread.detach();  // stopped from its own callback: it ends when the callback returns
  } else {
    // Waits out a running callback, with tableMutex released so that callback can still call Start
    // or Stop.
    timer->thread.join();
  }
  return kTimerOk;
}

}  // namespace

const TimerDriver systemTimer = {MinPeriod, Start, Stop};
