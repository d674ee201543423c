// The tool's sequencer plan: a merged stream turned into timed MidiMessage words.
#pragma once

#include <cstdint>
#include <vector>

#include "song/tempo_map.h"
#include "units.h"

// One channel message due at `frame` (output frames from the song's start).
struct ScheduledMessage {
  uint64_t frame;
  uint32_t message;  // status in bits 0-7, data bytes in bits 8-15 and 16-23
};

struct SongPlan {
  std::vector<ScheduledMessage> messages;  // in stream order, so frames never decrease
  uint64_t lastEventFrame = 0;             // frame of the last event of any kind (0 with no events)
  uint32_t eventCount = 0;                 // events of any kind
  bool hasNotes = false;                   // a note-on with non-zero velocity
};

// Walks the stream once, following its tempo events. System-exclusive, escape and meta
// events other than tempo are timed but not sent.
SongPlan PlanSong(const uint8_t* stream, uint32_t fill, const MidiDivision& division);

// Frames are sent at block boundaries, every 32 frames: the boundary nearest `frame`.
constexpr uint32_t kBlockQuantum = kEnvelopeTickFrames;
constexpr uint64_t BlockBoundary(uint64_t frame) {
  return (frame + kBlockQuantum / 2) / kBlockQuantum * kBlockQuantum;
}
