// The sound device on the looping output ring, and the tick's period.
#pragma once

#include <cstdint>

struct Engine;

// Opens the default output at 22050 Hz, 16-bit stereo, clears the ring and submits it as one
// endless loop; 1 when the device plays the ring. 0 when the device can't be opened (after
// the "WaveOut Open Error" box; ring, header and positions unchanged) or when LoadDls has
// not left a ring and header to play (no box, nothing opened). Lifecycle calls only, under
// lifecycleMutex, with no tick running.
uint16_t OpenOutput(Engine& engine);

// Resets and closes the device; the ring and positions keep their contents. Harmless when no
// device is open. Lifecycle calls only, under lifecycleMutex.
void CloseOutput(Engine& engine);

// The tick never runs more often than this, whatever the timer could do.
constexpr uint32_t kMinTickPeriodMs = 40;

// The tick's period for a timer whose shortest period is `timerMinPeriodMs`.
constexpr uint32_t TickPeriodMs(uint32_t timerMinPeriodMs) {
  return timerMinPeriodMs > kMinTickPeriodMs ? timerMinPeriodMs : kMinTickPeriodMs;
}
