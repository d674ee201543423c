// RenderVoices: clears the MixBuffer and adds every active voice into it.
#pragma once

#include <cstdint>

// Renders frameCount (0..2205) stereo frames. Called by the tick with engineMutex held, once
// the MixBuffer and SampleMemory exist. Stops early when the time budget (25 ms above 1000
// frames, else 30 ms) is spent.
void RenderVoices(uint16_t frameCount);

// The inner loops RenderVoices runs; every kernel gives the same output. The best one the
// processor supports is chosen at start-up.
enum class RenderKernel : uint8_t { kFallback, kAvx2 };
bool RenderKernelAvailable(RenderKernel kernel);
// For tests and benchmarks: false, and no change, when the processor lacks the kernel.
bool SelectRenderKernel(RenderKernel kernel);
