// The virtual timer: periodic timers that call back only when the host fires them.
//
// StartPeriodicTimer with the kVirtual backend records the timer; FireVirtualTimer then runs
// each running virtual timer's callback once, on the calling thread. Used by tests and by
// `quavelox render` (see wave_out_virtual.h for the whole offline loop).
#pragma once

#include <cstdint>

// Calls every running virtual timer's callback once, in start order; returns how many ran.
// StopPeriodicTimer waits for a firing in progress on another thread.
uint32_t FireVirtualTimer();

// The minimum period the virtual backend reports in GetTimerCaps (default 1 ms).
void SetVirtualTimerMinPeriod(uint32_t periodMs);

// The period of the most recently started virtual timer that still runs, 0 if none.
uint32_t VirtualTimerPeriod();
// How many virtual timers run.
uint32_t RunningVirtualTimers();
