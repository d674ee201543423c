// Builds the render and play schedule from the merged stream.
#include "sequencer_song.h"

#include "sequencer_stream.h"

namespace {

constexpr uint8_t kMetaTempo = 0x51;

uint32_t PackMessage(const StreamEvent& e) {
  uint32_t word = e.bytes[0];
  if (e.size > 1) word |= static_cast<uint32_t>(e.bytes[1]) << 8;
  if (e.size > 2) word |= static_cast<uint32_t>(e.bytes[2]) << 16;
  return word;
}

}  // namespace

SongPlan PlanSong(const uint8_t* stream, uint32_t fill, const MidiDivision& division) {
  SongPlan plan;
  TempoClock clock = StartTempoClock(division);
  StreamWalker walker = BeginStreamWalk(stream, fill);
  StreamEvent e;
  // Absolute ticks in 64 bits: a long song's deltas may sum past 32 bits.
  uint64_t tick = 0;
  while (NextStreamEvent(&walker, &e)) {
    tick += e.delta;
    const uint64_t frame = FrameAtTick(clock, tick);
    ++plan.eventCount;
    plan.lastEventFrame = frame;
    const uint8_t status = e.bytes[0];
    if (status < 0xF0) {
      plan.messages.push_back({frame, PackMessage(e)});
      if ((status & 0xF0) == 0x90 && e.bytes[2] != 0) plan.hasNotes = true;
    } else if (status == 0xFF && e.bytes[1] == kMetaTempo) {
      // Type, a length of 3 (one byte in shortest form), then 24 bits of microseconds.
      if (e.size >= 6 && e.bytes[2] >= 3 && e.bytes[2] < 0x80) {
        ChangeTempo(&clock, tick,
                    (static_cast<uint32_t>(e.bytes[3]) << 16) | (e.bytes[4] << 8) | e.bytes[5]);
      }
    }
  }
  return plan;
}
