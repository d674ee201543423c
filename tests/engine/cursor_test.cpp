// The playback cursor as the lifecycle drives it: rewound by every StartMidi, stamped by every
// tick, with the millisecond clock's wrap.
#include <gtest/gtest.h>

#include "engine/exported_engine.h"
#include "engine_test_env.h"
#include "midifile/playback_cursor.h"
#include "platform/clock.h"
#include "platform/virtual.h"
#include "quavelox.h"

namespace {

// A Standard MIDI File header and `tracks` tracks, each one note and its end.
std::vector<unsigned char> MidiFile(uint16_t tracks) {
  // The length field's 12 is three events of four bytes each. The note-off's delta 0x60 is 96
  // ticks, one quarter note at the header's division of 96.
  static const std::vector<unsigned char> kTrack = {
      'M', 'T', 'r', 'k', 0, 0, 0, 12, 0x00, 0x90, 60, 100, 0x60, 0x80, 60, 0, 0x00, 0xFF, 0x2F, 0};
  std::vector<unsigned char> f = {'M', 'T', 'h', 'd', 0, 0, 0, 6, 0, 1, 0, 0, 0, 96};
  // Byte 11 is the low half of the big-endian track count; the high half stays 0, so the header is
  // right only up to 255 tracks.
  f[11] = static_cast<unsigned char>(tracks);
  for (uint16_t t = 0; t < tracks; ++t) {
    for (unsigned char b : kTrack)
      f.push_back(b);
  }
  return f;
}

class CursorTest : public EngineTest {
 protected:
  void SetUp() override {
    EngineTest::SetUp();
    // A fatal failure in SetUp makes gtest skip the test body, so no test runs without its bank.
    ASSERT_TRUE(Load(SineBank()));
  }
};

TEST_F(CursorTest, StartBeforeAnyMidiFileRewindsOntoNothing) {
  SetVirtualClock(777);
  StartMidi();
  EXPECT_EQ(ExportedEngine().tick.cursor.streamStart, nullptr);
  EXPECT_EQ(ExportedEngine().tick.cursor.streamLength, 0u);
  EXPECT_EQ(ExportedEngine().tick.cursor.streamPos, 0u);
  EXPECT_EQ(ExportedEngine().tick.cursor.elapsedMs.load(), 0u);
  EXPECT_EQ(ExportedEngine().tick.cursor.startTime.load(), 777u);
}

TEST_F(CursorTest, AFileWithoutTracksIsTheEndByteAlone) {
  dir_.Write("empty.mid", MidiFile(0));
  ASSERT_EQ(ReadMidiFile(dir_.File("empty.mid").c_str()), 1);
  StartMidi();
  EXPECT_EQ(ExportedEngine().tick.cursor.streamLength, 1u);
  ASSERT_NE(ExportedEngine().tick.cursor.streamStart, nullptr);
  EXPECT_EQ(ExportedEngine().tick.cursor.streamStart[0], 0x00);
}

TEST_F(CursorTest, EveryTickStampsAndEveryStartRestartsTheElapsedTime) {
  SetVirtualClock(1000);
  StartMidi();
  SetVirtualClock(1250);
  // The tick stamps clock minus start, 1250 - 1000 = 250; the device's byte count stays at 0 and
  // plays no part.
  TickAt(0);
  EXPECT_EQ(ExportedEngine().tick.cursor.elapsedMs.load(), 250u);
  // A start while playing is ignored, so without this pause the StartMidi below would not rewind.
  PausePlay();
  SetVirtualClock(5000);
  EXPECT_EQ(ExportedEngine().tick.cursor.elapsedMs.load(), 250u);  // kept between ticks
  StartMidi();                                                     // the resume rewinds too
  EXPECT_EQ(ExportedEngine().tick.cursor.elapsedMs.load(), 0u);
  EXPECT_EQ(ExportedEngine().tick.cursor.startTime.load(), 5000u);
  SetVirtualClock(5040);
  TickAt(0);
  EXPECT_EQ(ExportedEngine().tick.cursor.elapsedMs.load(), 40u);
}

TEST_F(CursorTest, ElapsedTimeSurvivesTheClockWrapping) {
  // The clock has 0x100 ms left before it wraps and runs 0x100 past zero, so unsigned 32-bit
  // subtraction gives 0x200.
  SetVirtualClock(0xFFFFFF00u);
  StartMidi();
  SetVirtualClock(0x00000100u);
  TickAt(0);
  EXPECT_EQ(ExportedEngine().tick.cursor.elapsedMs.load(), 0x200u);
}

TEST_F(CursorTest, AReadBetweenStartsShowsOnlyAfterTheNextStart) {
  dir_.Write("one.mid", MidiFile(1));
  dir_.Write("two.mid", MidiFile(2));
  ASSERT_EQ(ReadMidiFile(dir_.File("one.mid").c_str()), 1);
  StartMidi();
  const uint32_t first = ExportedEngine().tick.cursor.streamLength;
  EXPECT_GT(first, 1u);
  ASSERT_EQ(ReadMidiFile(dir_.File("two.mid").c_str()), 1);
  // The read has replaced the merged stream, but the cursor holds the length it took at the last
  // start.
  EXPECT_EQ(ExportedEngine().tick.cursor.streamLength, first);
  PausePlay();
  StartMidi();
  // The second track's events make the merged stream longer, which shows that the cursor now sits
  // on the new file.
  EXPECT_GT(ExportedEngine().tick.cursor.streamLength, first);
}

}  // namespace
