// The functions each timer backend provides to the front end (timer.cpp). Identifiers of
// the two backends never collide: virtual ones carry kVirtualTimerIdBit.
#pragma once

#include <cstdint>

#include "platform/timer.h"

constexpr uint32_t kVirtualTimerIdBit = 0x80000000u;

uint32_t StartPosixTimer(uint32_t periodMs, TimerProc proc, uint32_t user);
uint32_t StopPosixTimer(uint32_t timerId);

uint32_t VirtualTimerMinPeriod();
uint32_t StartVirtualTimer(uint32_t periodMs, TimerProc proc, uint32_t user);
uint32_t StopVirtualTimer(uint32_t timerId);
