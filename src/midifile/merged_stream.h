// The merged event stream of a MIDI file: every track's events in time order, each with its own
// status byte, ended by one zero byte. The engine holds the one of the last file read
// (engine/engine_state.h).
#pragma once

#include <cstdint>

#include "platform/services.h"

struct MergedStream {
  uint8_t* streamData = nullptr;  // zero-filled block of streamCapacity bytes; nullptr when none
  uint32_t streamCapacity = 0;    // twice the size of the file the stream was made from
  uint32_t streamFill = 0;        // bytes written, the terminating zero included; <= capacity
};

// An empty, zero-filled stream of `capacity` bytes (fill 0); no block (all zero) when it can't
// be had.
MergedStream AllocateMergedStream(const PlatformServices& services, uint64_t capacity);

void ReleaseMergedStream(const PlatformServices& services, const MergedStream& stream);
