// The MixBuffer: 2205 stereo frames of 32-bit accumulators, left then right.
#pragma once

#include <cstdint>

constexpr int kMixBufferFrames = 2205;
constexpr int kMixBufferEntries = 2 * kMixBufferFrames;
constexpr int kMixBufferBytes = kMixBufferEntries * 4;

// Allocated by the sample loader, released by UnloadDls; published under the engine mutex.
extern int32_t* mixBuffer;
