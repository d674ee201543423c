// The master stage: master volume, the all-pass echo and clipping, from the MixBuffer into the
// output ring.
#pragma once

#include <cstdint>

#include "mix/echo_line.h"

struct EngineSettings;

// A single-precision sample limited to -32768..32767 and truncated toward zero.
int16_t Clip(float x);

// Scales, echoes and clips 2 x frameCount entries of `mix` (the MixBuffer) into ring samples
// startIndex, startIndex + 1, ... (wrapping at the ring's end), advancing echo.echoIndex by one
// per sample, with the volume and echo of `settings`. With the engine's mutex held, right after
// RenderVoices with the same frame count.
void MasterMix(const EngineSettings& settings, uint16_t frameCount, const int32_t* mix,
               EchoLine& echo, int16_t* ring, uint16_t startIndex);

// The inner loops MasterMix runs; every kernel gives the same output. The best one the
// processor supports is chosen at start-up.
enum class MixKernel : uint8_t { kFallback, kAvx2 };
bool MixKernelAvailable(MixKernel kernel);
// For tests and benchmarks: false, and no change, when the processor lacks the kernel.
bool SelectMixKernel(MixKernel kernel);
