// Advancing the virtual sound device from a host whose tick runs on another thread.
#pragma once

#include <cstdint>

// AdvanceVirtualWaveOut (platform/wave_out_virtual.h) with the engine mutex held, so the
// device's copy of the ring never overlaps a tick writing it. A host that fires the virtual
// timer itself on the same thread may call AdvanceVirtualWaveOut directly.
uint32_t AdvanceVirtualOutput(uint32_t frames, int16_t* played);
