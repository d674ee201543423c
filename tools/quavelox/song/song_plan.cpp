/*
 * Walks the merged stream, summing deltas into absolute ticks and turning those into output
 * frames. The survey and the schedule share one stepping function: the survey runs it to the end,
 * while the schedule stops at each channel message. Their position lives wholly in a SongSchedule,
 * so each pass starts its own reader and clock and doesn't disturb the other.
 */
#include "song/song_plan.h"

#include "synth/midi_dispatch.h"

namespace {

constexpr uint8_t kMetaTempo = 0x51;

uint32_t ChannelMessageWord(const StreamEvent& e) {
  // Messages with a single data byte, such as a program change, get 0 in the second place.
  return MidiWord(e.status, e.length > 0 ? e.data[0] : uint8_t{0},
                  e.length > 1 ? e.data[1] : uint8_t{0});
}

// Reads the next event of any kind and its frame, following tempo events; false at the end.
bool NextTimedEvent(SongSchedule* s, StreamEvent* e, uint64_t* frame) {
  if (!NextStreamEvent(&s->reader, e)) return false;
  // The frame is taken before the tempo is changed, so a tempo event is itself timed at the old
  // tempo. At 480 ticks per quarter and the default tempo, tick 480 falls at half a second, frame
  // 11025.
  s->tick += e->delta;
  *frame = FrameAtTick(s->clock, s->tick);
  if (e->status == 0xFF && e->metaType == kMetaTempo && e->length >= 3) {
    // 24 bits of microseconds per quarter note, from this tick on.
    ChangeTempo(&s->clock, s->tick,
                (static_cast<uint32_t>(e->data[0]) << 16) | (e->data[1] << 8) | e->data[2]);
  }
  return true;
}

SongSchedule ScheduleAtStart(const uint8_t* stream, uint32_t fill, const MidiDivision& division) {
  SongSchedule s;
  s.reader = StreamReaderOver(stream, fill);
  s.clock = StartTempoClock(division);
  return s;
}

}  // namespace

SongSurvey SurveySong(const uint8_t* stream, uint32_t fill, const MidiDivision& division) {
  SongSurvey survey;
  SongSchedule s = ScheduleAtStart(stream, fill, division);
  StreamEvent e;
  uint64_t frame;
  while (NextTimedEvent(&s, &e, &frame)) {
    ++survey.eventCount;
    survey.lastEventFrame = frame;
    if ((e.status & 0xF0) == 0x90 && e.data[1] != 0) survey.hasNotes = true;
  }
  return survey;
}

SongSchedule StartSchedule(const uint8_t* stream, uint32_t fill, const MidiDivision& division) {
  SongSchedule s = ScheduleAtStart(stream, fill, division);
  AdvanceSchedule(&s);
  return s;
}

void AdvanceSchedule(SongSchedule* s) {
  StreamEvent e;
  uint64_t frame;
  while (NextTimedEvent(s, &e, &frame)) {
    // Skipped events have already advanced the tick and the clock, so the message found here still
    // gets its right frame.
    if (e.status < 0xF0) {
      s->next = {frame, ChannelMessageWord(e)};
      return;
    }
  }
  s->done = true;
}
