// The system's millisecond clock. An engine reads its clock through its services
// (platform/services.h), which a host may give a clock of its own.
#pragma once

#include <cstdint>

// Milliseconds of a monotonic clock, wrapping at 2^32.
uint32_t MillisecondClock();
