// The millisecond clock, with a settable virtual clock for tests and offline rendering.
#pragma once

#include <cstdint>

// Milliseconds of a monotonic clock, wrapping at 2^32; the virtual clock's reading when set.
uint32_t MillisecondClock();

// Makes MillisecondClock return `ms` until cleared.
void SetVirtualClock(uint32_t ms);
void ClearVirtualClock();
