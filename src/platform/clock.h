// The millisecond clock. A host may set a virtual reading instead (platform/virtual.h).
#pragma once

#include <cstdint>

// Milliseconds of a monotonic clock, wrapping at 2^32; the virtual clock's reading when set.
uint32_t MillisecondClock();
