// Builds the render and play schedule from the merged stream.
#include "song/song_plan.h"

#include "midifile/stream_events.h"

namespace {

constexpr uint8_t kMetaTempo = 0x51;

uint32_t PackMessage(const StreamEvent& e) {
  uint32_t word = e.status;
  if (e.length > 0) word |= static_cast<uint32_t>(e.data[0]) << 8;
  if (e.length > 1) word |= static_cast<uint32_t>(e.data[1]) << 16;
  return word;
}

}  // namespace

SongPlan PlanSong(const uint8_t* stream, uint32_t fill, const MidiDivision& division) {
  SongPlan plan;
  TempoClock clock = StartTempoClock(division);
  StreamReader reader = StreamReaderOver(stream, fill);
  StreamEvent e;
  // Absolute ticks in 64 bits: a long song's deltas may sum past 32 bits.
  uint64_t tick = 0;
  while (NextStreamEvent(&reader, &e)) {
    tick += e.delta;
    const uint64_t frame = FrameAtTick(clock, tick);
    ++plan.eventCount;
    plan.lastEventFrame = frame;
    if (e.status < 0xF0) {
      plan.messages.push_back({frame, PackMessage(e)});
      if ((e.status & 0xF0) == 0x90 && e.data[1] != 0) plan.hasNotes = true;
    } else if (e.status == 0xFF && e.metaType == kMetaTempo && e.length >= 3) {
      // 24 bits of microseconds per quarter note.
      ChangeTempo(&clock, tick,
                  (static_cast<uint32_t>(e.data[0]) << 16) | (e.data[1] << 8) | e.data[2]);
    }
  }
  return plan;
}
