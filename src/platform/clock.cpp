// The system's millisecond clock.
#include "platform/clock.h"

#include "platform/driver.h"

uint32_t MillisecondClock() {
  return SystemMilliseconds();
}
