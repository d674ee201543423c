// RenderVoices: clears the MixBuffer and adds every active voice into it.
#pragma once

#include <cstdint>

struct PlatformServices;
struct Synth;

// Renders frameCount (0..2205) stereo frames of every active voice of `synth` from `samples`
// (SampleMemory) into `mix` (the MixBuffer), which is cleared first; `muted` (the volume mute)
// renders no voice. Called with the engine's mutex held. Stops early when the time budget
// (25 ms above 1000 frames, else 30 ms) is spent by the services' clock.
void RenderVoices(Synth& synth, const PlatformServices& services, uint16_t frameCount,
                  const int16_t* samples, int32_t* mix, bool muted);

// The inner loops RenderVoices runs; every kernel gives the same output. The best one the
// processor supports is chosen at start-up.
enum class RenderKernel : uint8_t { kFallback, kAvx2, kAvx512 };
bool RenderKernelAvailable(RenderKernel kernel);
// For tests and benchmarks: false, and no change, when the processor lacks the kernel.
bool SelectRenderKernel(RenderKernel kernel);
RenderKernel SelectedRenderKernel();
