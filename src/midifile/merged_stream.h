// The merged event stream of the last MIDI file read: every track's events in time order, each
// with its own status byte, ended by one zero byte. Owned by the MIDI file reader.
#pragma once

#include <cstdint>

struct MergedStream {
  uint8_t* streamData;      // zero-filled block of streamCapacity bytes; nullptr when none
  uint32_t streamCapacity;  // twice the size of the file the stream was made from
  uint32_t streamFill;      // bytes written, the terminating zero included; <= streamCapacity
};

// Written only by ReadMidiFile on the host's thread.
extern MergedStream mergedStream;

// Replaces the stream by an empty, zero-filled block of `capacity` bytes (fill 0), releasing
// the previous one. False, with no block held, when the block can't be had.
bool AllocateMergedStream(uint64_t capacity);

// Releases the block and empties the reference. Safe to call when there is none.
void ReleaseMergedStream();
