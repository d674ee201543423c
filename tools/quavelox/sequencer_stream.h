// Walks the engine's merged event stream: one event at a time, with its absolute tick.
#pragma once

#include <cstddef>
#include <cstdint>

// One event of the stream. `bytes` points into the stream: the message from its status byte
// on, `size` bytes long.
struct StreamEvent {
  uint32_t tick;    // absolute tick: the sum of the deltas so far, wrapping at 32 bits
  uint32_t delta;   // ticks since the previous event
  uint32_t offset;  // offset of the event's delta in the stream
  const uint8_t* bytes;
  uint32_t size;
};

// A read position in a stream of `fill` bytes. The stream comes from an untrusted file, so
// every length is checked against the fill.
struct StreamWalker {
  const uint8_t* data = nullptr;
  uint32_t fill = 0;
  uint32_t pos = 0;
  uint32_t tick = 0;
};

StreamWalker BeginStreamWalk(const uint8_t* data, uint32_t fill);

// Reads the next event. False at the terminating zero byte, at the end of the bytes, or at an
// event that runs past them (the walk then stays at its end).
bool NextStreamEvent(StreamWalker* walker, StreamEvent* event);

// A short name for a message: "note on", "tempo", "sysex"...
const char* StreamEventName(const StreamEvent& event);
