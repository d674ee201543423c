// The sequencer's pieces on hand-made merged streams: the division, the tempo map and the
// schedule it builds.
#include <gtest/gtest.h>

#include <vector>

#include "song/song_plan.h"
#include "song/tempo_map.h"

namespace {

using Bytes = std::vector<uint8_t>;

MidiDivision Ppq(uint32_t ticks) {
  MidiDivision d;
  d.ticksPerQuarter = ticks;
  return d;
}

TEST(MidiDivisionHeader, TicksPerQuarterOrSmpteAndRejectsBadHeaders) {
  // Builds a 14-byte MThd chunk (length 6, format 1, two tracks) whose last two bytes, high byte
  // first, are the division. 0x01 and 0xE0 give 480; a high byte with its top bit set selects
  // SMPTE time.
  auto header = [](uint8_t hi, uint8_t lo) {
    return Bytes{'M', 'T', 'h', 'd', 0, 0, 0, 6, 0, 1, 0, 2, hi, lo};
  };
  MidiDivision d;
  Bytes h = header(0x01, 0xE0);
  ASSERT_TRUE(ReadMidiDivision(h.data(), h.size(), &d));
  EXPECT_FALSE(d.smpte);
  EXPECT_EQ(d.ticksPerQuarter, 480u);

  h = header(0xE7, 40);  // -25 fps, 40 ticks a frame
  ASSERT_TRUE(ReadMidiDivision(h.data(), h.size(), &d));
  EXPECT_TRUE(d.smpte);
  EXPECT_EQ(d.framesPerSecond, 25u);
  EXPECT_EQ(d.ticksPerFrame, 40u);

  h = header(0, 0);
  EXPECT_FALSE(ReadMidiDivision(h.data(), h.size(), &d)) << "no ticks per quarter";
  // 0xE8 is -24, a valid frame rate, so only the zero tick count can cause the refusal.
  h = header(0xE8, 0);
  EXPECT_FALSE(ReadMidiDivision(h.data(), h.size(), &d)) << "no ticks per frame";
  h = header(0x01, 0xE0);
  // One byte short of 14, which cuts off the division's low byte.
  EXPECT_FALSE(ReadMidiDivision(h.data(), 13, &d)) << "short";
  h[0] = 'm';
  EXPECT_FALSE(ReadMidiDivision(h.data(), h.size(), &d)) << "not MThd";
}

TEST(TempoMap, FramesFollowTempoChangesAndSmpteIgnoresThem) {
  TempoClock c = StartTempoClock(Ppq(480));
  EXPECT_EQ(FrameAtTick(c, 480), 11025u) << "120 bpm by default";
  EXPECT_EQ(FrameAtTick(c, 1), 23u) << "22.97 rounds to nearest";
  ChangeTempo(&c, 960, 250000);  // 240 bpm from beat 2
  EXPECT_EQ(FrameAtTick(c, 960), 22050u);
  EXPECT_EQ(FrameAtTick(c, 1920), 22050u + 11025u);
  // Tempo 0 leaves 250000 us in force: the 480 ticks after 1920 last 0.25 s, or 5512.5 frames,
  // rounded up to 5513.
  ChangeTempo(&c, 1920, 0);  // ignored
  EXPECT_EQ(FrameAtTick(c, 2400), 22050u + 11025u + 5513u);

  MidiDivision smpte;
  smpte.smpte = true;
  smpte.framesPerSecond = 25;
  smpte.ticksPerFrame = 40;  // 1000 ticks a second
  c = StartTempoClock(smpte);
  ChangeTempo(&c, 0, 250000);
  EXPECT_EQ(FrameAtTick(c, 1000), 22050u);
  EXPECT_EQ(FrameAtTick(c, 3500), 77175u);
  // A rate of 29 means 29.97 fps. Taken literally it would give 2900 ticks a second and put tick
  // 2997 near frame 22788.
  smpte.framesPerSecond = 29;  // 29.97: 2997 ticks a second at 100 a frame
  smpte.ticksPerFrame = 100;
  c = StartTempoClock(smpte);
  EXPECT_EQ(FrameAtTick(c, 2997), 22050u);

  // Ticks past 32 bits at the slowest tempo stay exact.
  c = StartTempoClock(Ppq(1));
  ChangeTempo(&c, 0, 0xFFFFFF);
  // The product needs about 72 bits, so the expected value is worked out in 128; adding 500000
  // before the division rounds to nearest.
  EXPECT_EQ(FrameAtTick(c, uint64_t{1} << 33),
            static_cast<uint64_t>(
                ((unsigned __int128)(uint64_t{1} << 33) * 0xFFFFFF * 22050 + 500000) / 1000000));
}

TEST(SongPlanTest, SchedulesChannelMessagesOnTheTempoMap) {
  // Each event follows its delta time; 0x83 0x60 is 3 * 128 + 96 = 480 ticks. The closing 0x00 is
  // a delta with no event after it.
  const Bytes stream = {
      0x00, 0xC1, 0x18,                                // program 24 on channel 1
      0x00, 0x91, 0x40, 0x64,                          // note on
      0x83, 0x60, 0xFF, 0x51, 0x03, 0x03, 0xD0, 0x90,  // at 480: 250000 us, 240 bpm
      0x00, 0x81, 0x40, 0x00,                          // note off at 480
      0x83, 0x60, 0xF0, 0x01, 0x7F, 0xF7,              // sysex at 960: timed, not sent
      0x00, 0xB1, 0x40, 0x7F,                          // sustain at 960
      0x83, 0x60, 0xFF, 0x06, 0x01, 0x41,              // marker at 1440, the last event
      0x00,
  };
  const auto fill = static_cast<uint32_t>(stream.size());
  std::vector<std::pair<uint64_t, uint32_t>> scheduled;
  // StartSchedule already holds the first message, so next is read before each advance and only
  // while done is false.
  for (SongSchedule s = StartSchedule(stream.data(), fill, Ppq(480)); !s.done;
       AdvanceSchedule(&s)) {
    scheduled.emplace_back(s.next.frame, s.next.message);
  }
  // Messages are packed with the status in the low byte: 0x91, 0x40, 0x64 becomes 0x644091. The
  // sustain falls at 11025 + 5512.5 frames, rounded to 16538.
  const std::vector<std::pair<uint64_t, uint32_t>> expected = {
      {0, 0x18C1}, {0, 0x644091}, {11025, 0x004081}, {16538, 0x7F40B1}};
  EXPECT_EQ(scheduled, expected);
  const SongSurvey survey = SurveySong(stream.data(), fill, Ppq(480));
  // The marker is never scheduled yet sets the length. Rounding both 5512.5-frame steps separately
  // would give 22051.
  EXPECT_EQ(survey.lastEventFrame, 22050u);
  EXPECT_EQ(survey.eventCount, 7u);
  EXPECT_TRUE(survey.hasNotes);

  const Bytes silent = {0x00, 0x90, 0x3C, 0x00, 0x00};  // a note-on of velocity 0 only
  EXPECT_FALSE(SurveySong(silent.data(), 5, Ppq(480)).hasNotes);
  EXPECT_TRUE(StartSchedule(silent.data(), 0, Ppq(480)).done) << "an empty stream";
}

TEST(SongPlanTest, EventsGoToTheNearestBlockBoundary) {
  // Blocks are 32 frames and a tie goes up, so 16 moves to 32. 11025 is 17 past 11008, hence
  // 11040.
  const std::pair<uint64_t, uint64_t> cases[] = {{0, 0},   {15, 0},  {16, 32},
                                                 {47, 32}, {48, 64}, {11025, 11040}};
  for (auto [frame, boundary] : cases)
    EXPECT_EQ(BlockBoundary(frame), boundary) << frame;
}

}  // namespace
