// Builds the render and play schedule from the merged stream.
#include "song/song_plan.h"

#include "midifile/stream_events.h"
#include "synth/midi_dispatch.h"

namespace {

constexpr uint8_t kMetaTempo = 0x51;

uint32_t ChannelMessageWord(const StreamEvent& e) {
  return MidiWord(e.status, e.length > 0 ? e.data[0] : uint8_t{0},
                  e.length > 1 ? e.data[1] : uint8_t{0});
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
      plan.messages.push_back({frame, ChannelMessageWord(e)});
      if ((e.status & 0xF0) == 0x90 && e.data[1] != 0) plan.hasNotes = true;
    } else if (e.status == 0xFF && e.metaType == kMetaTempo && e.length >= 3) {
      // 24 bits of microseconds per quarter note.
      ChangeTempo(&clock, tick,
                  (static_cast<uint32_t>(e.data[0]) << 16) | (e.data[1] << 8) | e.data[2]);
    }
  }
  return plan;
}
