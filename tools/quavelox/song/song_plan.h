// The tool's sequencer: a merged stream read as timed MidiMessage words while the song plays.
// Nothing is copied out of the stream, so a song of any length costs the same small record.
#pragma once

#include <cstdint>

#include "midifile/stream_events.h"
#include "song/tempo_map.h"
#include "units.h"

// One channel message due at `frame` (output frames from the song's start).
struct ScheduledMessage {
  uint64_t frame;
  uint32_t message;  // status in bits 0-7, data bytes in bits 8-15 and 16-23
};

// What a first pass over the stream tells before anything plays.
struct SongSurvey {
  uint64_t lastEventFrame = 0;  // frame of the last event of any kind (0 with no events)
  uint64_t eventCount = 0;      // events of any kind
  bool hasNotes = false;        // a note-on with non-zero velocity
};

// The channel messages in stream order, so frames never decrease, following the stream's tempo
// events. System-exclusive, escape and meta events other than tempo are timed but not sent.
struct SongSchedule {
  StreamReader reader;
  TempoClock clock;
  uint64_t tick = 0;  // absolute, in 64 bits: a long song's deltas may sum past 32 bits
  ScheduledMessage next{};
  bool done = false;  // no message left; `next` is valid while false
};

// Walks the whole stream once, allocating nothing.
SongSurvey SurveySong(const uint8_t* stream, uint32_t fill, const MidiDivision& division);

// A schedule whose `next` is the stream's first channel message. The stream must outlive it.
SongSchedule StartSchedule(const uint8_t* stream, uint32_t fill, const MidiDivision& division);
// Moves `next` on to the following channel message, or sets `done`.
void AdvanceSchedule(SongSchedule* schedule);

// Frames are sent at block boundaries, every 32 frames: the boundary nearest `frame`.
constexpr uint32_t kBlockQuantum = kEnvelopeTickFrames;
constexpr uint64_t BlockBoundary(uint64_t frame) {
  return (frame + kBlockQuantum / 2) / kBlockQuantum * kBlockQuantum;
}
