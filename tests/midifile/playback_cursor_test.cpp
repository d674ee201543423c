// The playback cursor's rewind and stamp.
#include "midifile/playback_cursor.h"
#include "engine/exported_engine.h"

#include <gtest/gtest.h>

#include "midi_file_test_support.h"
#include "platform/clock.h"
#include "platform/virtual.h"

namespace {

// Drives the engine's cursor by setting the virtual clock, rewinding onto a stream and stamping,
// then reads the cursor's fields back. The cursor is engine state that outlives a test, so each
// test rewinds before it checks anything. Teardown clears the virtual clock so that a set time
// doesn't carry over.
class PlaybackCursorTest : public ::testing::Test {
 protected:
  void TearDown() override { ClearVirtualClock(); }
  TempDir dir;
};

TEST_F(PlaybackCursorTest, RewindWithoutAStreamIsEmpty) {
  SetVirtualClock(77);
  RewindPlaybackCursor(ExportedEngine().tick.cursor, MergedStream{}, ExportedNow());
  EXPECT_EQ(ExportedEngine().tick.cursor.streamStart, nullptr);
  EXPECT_EQ(ExportedEngine().tick.cursor.streamLength, 0u);
  EXPECT_EQ(ExportedEngine().tick.cursor.streamPos, 0u);
  EXPECT_EQ(ExportedEngine().tick.cursor.startTime.load(), 77u);
}

TEST_F(PlaybackCursorTest, RewindAfterAFileWithoutTracksSeesTheTerminatorOnly) {
  ASSERT_EQ(ReadFixture(dir, MidiFile({})), 1);
  RewindPlaybackCursor(ExportedEngine().tick.cursor, EngineStream(), ExportedNow());
  ASSERT_EQ(ExportedEngine().tick.cursor.streamStart, EngineStream().streamData);
  // With no tracks to merge, the stream is its closing zero byte alone, so the length is 1 and not
  // 0.
  EXPECT_EQ(ExportedEngine().tick.cursor.streamLength, 1u);
  EXPECT_EQ(ExportedEngine().tick.cursor.streamStart[0], 0x00);
}

TEST_F(PlaybackCursorTest, StampCountsFromTheLastRewindAcrossTheClockWrap) {
  SetVirtualClock(1000);
  RewindPlaybackCursor(ExportedEngine().tick.cursor, EngineStream(), ExportedNow());
  SetVirtualClock(1250);
  StampPlaybackCursor(ExportedEngine().tick.cursor, ExportedNow());
  EXPECT_EQ(ExportedEngine().tick.cursor.elapsedMs.load(), 250u);
  SetVirtualClock(1300);  // no tick: the last tick's value stays
  EXPECT_EQ(ExportedEngine().tick.cursor.elapsedMs.load(), 250u);

  SetVirtualClock(0xFFFFFF00u);  // resume: elapsed back to 0, a new start time
  RewindPlaybackCursor(ExportedEngine().tick.cursor, EngineStream(), ExportedNow());
  EXPECT_EQ(ExportedEngine().tick.cursor.elapsedMs.load(), 0u);
  EXPECT_EQ(ExportedEngine().tick.cursor.startTime.load(), 0xFFFFFF00u);
  SetVirtualClock(0x40);
  StampPlaybackCursor(ExportedEngine().tick.cursor, ExportedNow());
  // Unsigned 32-bit subtraction carries over the wrap: 0x40 - 0xFFFFFF00 is 0x100 up to zero plus
  // 0x40 after it, 0x140 or 320 ms.
  EXPECT_EQ(ExportedEngine().tick.cursor.elapsedMs.load(), 0x140u);
}

TEST_F(PlaybackCursorTest, ReadBetweenRewindsShowsOnlyAfterTheNextRewind) {
  ASSERT_EQ(ReadFixture(dir, MidiFile({{0x00, 0xC0, 0x01, 0x00, 0xFF, 0x2F, 0x00}})), 1);
  RewindPlaybackCursor(ExportedEngine().tick.cursor, EngineStream(), ExportedNow());
  // Delta 0x00, status 0xC0 and data 0x01, then the closing zero: the end-of-track event is not
  // carried into the stream.
  EXPECT_EQ(ExportedEngine().tick.cursor.streamLength, 4u);
  ASSERT_EQ(ReadFixture(dir, MidiFile({})), 1);
  // The cursor holds its own length, taken at the rewind, so the new one-byte stream doesn't show
  // here yet.
  EXPECT_EQ(ExportedEngine().tick.cursor.streamLength, 4u);
  RewindPlaybackCursor(ExportedEngine().tick.cursor, EngineStream(), ExportedNow());
  EXPECT_EQ(ExportedEngine().tick.cursor.streamLength, 1u);
  EXPECT_EQ(ExportedEngine().tick.cursor.streamStart, EngineStream().streamData);
}

}  // namespace
