// The millisecond clock, with a settable virtual clock for tests and offline rendering.
#pragma once

#include <cstdint>

// Milliseconds of a monotonic clock, wrapping at 2^32; the virtual clock's reading when set.
uint32_t MillisecondClock();

// Makes MillisecondClock return `ms` until cleared.
void SetVirtualClock(uint32_t ms);
// While the virtual clock is set, each reading moves it on by `ms` afterwards (0 by default),
// so tests can make time pass between the readings of one call.
void SetVirtualClockStep(uint32_t ms);
void ClearVirtualClock();
