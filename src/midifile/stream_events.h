// Walks the events of a merged stream, for hosts that play or print it. Checks every read
// against the stream's length, so any bytes are safe to walk.
#pragma once

#include <cstdint>

struct StreamEvent {
  uint32_t offset;      // of the event's delta in the stream
  uint32_t delta;       // ticks since the previous event
  uint8_t status;       // 0x80-0xEF channel message, 0xF0 sysex, 0xF7 escape, 0xFF meta
  uint8_t metaType;     // the meta event's type; 0 for other events
  const uint8_t* data;  // channel data bytes; sysex bytes after 0xF0; meta and escape payload
  uint32_t length;      // number of bytes at data
};

struct StreamReader {
  const uint8_t* bytes;
  uint32_t length;  // the stream's fill, terminating byte included
  uint32_t pos;
};

// A reader at the start of `length` bytes (a stream's data and fill).
StreamReader StreamReaderOver(const uint8_t* bytes, uint32_t length);

// Takes the next event. False at the terminating byte, or at bytes that do not form a whole
// event. A sysex event runs to its first 0xF7; one the file cut short has none and runs to
// the end of the stream.
bool NextStreamEvent(StreamReader* reader, StreamEvent* event);
