// The multimedia timer: timeGetDevCaps for the shortest period, timeSetEvent calling the
// procedure itself on the system's timer thread, timeKillEvent.
//
// A plain kill does not wait for a callback in progress. The timer is created with
// TIME_KILL_SYNCHRONOUS, with which no call of the procedure runs or starts once timeKillEvent
// has returned; the system's timer thread holds the lock that the kill waits on recursively, so
// a kill from the callback itself returns without waiting for itself.
#include <windows.h>
// After windows.h, which it needs.
#include <mmsystem.h>

#include "platform/driver.h"
#include "platform/win32/module.h"

namespace {

static_assert(sizeof(TimerCaps) == sizeof(TIMECAPS));

uint32_t MinPeriod() {
  TIMECAPS caps{};
  if (timeGetDevCaps(&caps, sizeof caps) != TIMERR_NOERROR || caps.wPeriodMin == 0) return 1;
  return caps.wPeriodMin;
}

uint32_t Start(uint32_t periodMs, uint32_t resolutionMs, TimerProc proc, uint32_t user) {
  // The system's timer thread calls the procedure in this module until the timer is killed,
  // whatever the host does with the module meanwhile.
  PinThisModule();
  // TimerProc has the system's form (five 32-bit arguments, __stdcall), so the system calls
  // the engine's procedure directly.
  const auto callback = reinterpret_cast<LPTIMECALLBACK>(reinterpret_cast<void (*)()>(proc));
  const UINT id = timeSetEvent(periodMs, resolutionMs, callback, user,
                               TIME_PERIODIC | TIME_CALLBACK_FUNCTION | TIME_KILL_SYNCHRONOUS);
  if (id & kVirtualTimerIdBit) {
    // An identifier the front end would take for a virtual timer's; the system's are small.
    timeKillEvent(id);
    return 0;
  }
  return id;
}

uint32_t Stop(uint32_t timerId) {
  return timeKillEvent(timerId) == TIMERR_NOERROR ? kTimerOk : kTimerError;
}

}  // namespace

const TimerDriver systemTimer = {MinPeriod, Start, Stop};
