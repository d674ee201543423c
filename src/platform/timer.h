// The periodic timer: capabilities, the 1 ms resolution request, and periodic callbacks.
//
// The timer is the driver an engine's services name (platform/services.h): the system's (on
// POSIX a std::thread per timer that fires on a fixed schedule), or the virtual platform's, which
// the host fires by hand (platform/virtual.h). Calls return kTimerOk (0) or an error, except
// StartPeriodicTimer, which returns the timer's identifier.
//
// Threads: any thread may start and stop timers. The callback runs on the timer's own
// thread (system) or on the thread that fires it (virtual).
#pragma once

#include <cstdint>

struct TimerDriver;

constexpr uint32_t kTimerOk = 0;
constexpr uint32_t kTimerError = 97;  // no such timer, a bad period, an unmatched end

// Periods the timer can keep, in milliseconds.
struct TimerCaps {
  uint32_t periodMin;
  uint32_t periodMax;
};
static_assert(sizeof(TimerCaps) == 8);

// The timer callback: the timer's identifier, a message (always 0), the user value and two
// reserved values (always 0). On Windows the system's timer calls it directly, so it has the
// system's calling convention there.
#if defined(_WIN32)
#define TIMER_PROC_CALL __stdcall
#else
#define TIMER_PROC_CALL
#endif
using TimerProc = void(TIMER_PROC_CALL*)(uint32_t timerId, uint32_t message, uint32_t user,
                                         uint32_t reserved1, uint32_t reserved2);

// Fills `caps` for `driver`. `capsSize` must be sizeof(TimerCaps).
uint32_t GetTimerCaps(const TimerDriver& driver, TimerCaps* caps, uint32_t capsSize);

// Requests and ends a minimum timer resolution; every end needs an earlier begin with the
// same period. The posix timer always keeps millisecond resolution, so there these only count.
uint32_t BeginTimerPeriod(uint32_t periodMs);
uint32_t EndTimerPeriod(uint32_t periodMs);

// Starts a timer of `driver` that calls `proc` every `periodMs` milliseconds, first one period
// from now,
// on a schedule that does not drift: each call is due a whole number of periods after the
// start, and a call that comes late does not push the later ones back (missed calls are
// skipped, not bunched). Returns the timer's identifier, or 0 when it can't be started.
uint32_t StartPeriodicTimer(const TimerDriver& driver, uint32_t periodMs, uint32_t resolutionMs,
                            TimerProc proc, uint32_t user);

// The schedule of a periodic timer, in any unit of time: after a call due at `due` whose run
// ended at `now`, the next call is due one period later, or, when that has passed too, at the
// first whole period after `now`, so missed calls are skipped rather than bunched and the
// schedule never drifts from start + k periods.
constexpr int64_t NextTimerDeadline(int64_t due, int64_t now, int64_t period) {
  due += period;
  if (due <= now) due += period * ((now - due) / period + 1);
  return due;
}

// Stops a timer `driver` started. When it returns, no call of the timer's callback is running or
// will start, unless it is called from that callback itself, which it then does not wait for.
uint32_t StopPeriodicTimer(const TimerDriver& driver, uint32_t timerId);
