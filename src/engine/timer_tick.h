// The periodic tick that keeps the output ring filled (the TimerCallBack export), and its
// period.
#pragma once

#include <cstdint>

// The tick never runs more often than this, whatever the timer could do.
constexpr uint32_t kMinTickPeriodMs = 40;

// The tick's period for a timer whose shortest period is `timerMinPeriodMs`.
constexpr uint32_t TickPeriodMs(uint32_t timerMinPeriodMs) {
  return timerMinPeriodMs > kMinTickPeriodMs ? timerMinPeriodMs : kMinTickPeriodMs;
}
