// The virtual platform's device and timer records, for its services (virtual/services.cpp).
#pragma once

#include "platform/driver.h"

extern const WaveOutDriver virtualWaveOut;
extern const TimerDriver virtualTimer;
