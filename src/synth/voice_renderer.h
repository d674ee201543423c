// RenderVoices: clears the MixBuffer and adds every active voice into it.
#pragma once

#include <cstdint>

// Renders frameCount (0..2205) stereo frames. Called by the tick with engineMutex held, once
// the MixBuffer and SampleMemory exist. Stops early when the time budget (25 ms above 1000
// frames, else 30 ms) is spent.
void RenderVoices(uint16_t frameCount);
