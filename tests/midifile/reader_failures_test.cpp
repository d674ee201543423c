// What ReadMidiFile returns and leaves behind when a file can't be read, has a bad header or
// can't get its memory; and its debug text.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <future>

#include "engine/engine_state.h"
#include "engine/exported_engine.h"
#include "midi_file_test_support.h"
#include "midifile/track_cursor.h"
#include "platform/memory.h"
#include "platform/notices.h"
#include "platform/virtual.h"
#include "quavelox.h"

namespace {

// Reads good, refused and cut-off files through ReadMidiFile and checks its return value together
// with the engine's stream and track slots, which outlive the call. A file refused by its header
// leaves both as they were. A failure after the header leaves an empty stream and the tracks read
// so far, while a chunk cut short by the end of the file is no failure at all.
const Bytes kEnd = {0x00, 0xFF, 0x2F, 0x00};
const Bytes kGoodFile = MidiFile({Bytes{0x00, 0xC0, 0x07} + kEnd});
// kGoodFile once merged: the program change stays, the end-of-track event drops out and one zero
// byte closes the stream.
const Bytes kGoodStream = {0x00, 0xC0, 0x07, 0x00};

TEST(ReaderFailures, HeaderFailuresLeaveStreamAndTracksAsTheyWere) {
  TempDir dir;
  ASSERT_EQ(ReadFixture(dir, kGoodFile), 1);
  // Addresses are kept as well as bytes, so that a block swapped for an equal copy can show too.
  const uint8_t* stream = EngineStream().streamData;
  const uint8_t* track = ExportedEngine().lifecycle.trackSlots.tracks[0].trackData;
  // A null slot would compare equal to itself below and prove nothing.
  ASSERT_NE(track, nullptr);

  Bytes badTag = kGoodFile;
  badTag[3] = 'D';  // "MThD"
  struct Bad {
    const char* what;
    Bytes file;
  };
  // A file with fewer chunks than its header claims can still be read, as the cut-off chunk test
  // shows, so the last two cases fail by their track count and not by their missing chunks.
  const Bad cases[] = {
      {"13 header bytes", Bytes(kGoodFile.begin(), kGoodFile.begin() + 13)},
      {"empty file", {}},
      {"tag compared case and all", badTag},
      {"256 tracks", MidiHeader(256) + TrackChunk(kEnd)},
      {"65535 tracks", MidiHeader(0xFFFF)},
  };
  for (const Bad& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(ReadFixture(dir, c.file), 0);
    EXPECT_EQ(EngineStream().streamData, stream);
    EXPECT_EQ(StreamBytes(), kGoodStream);
    EXPECT_EQ(ExportedEngine().lifecycle.trackSlots.tracks[0].trackData, track);
  }
  EXPECT_EQ(ReadMidiFile(dir.File("missing.mid").c_str()), 0);
  EXPECT_EQ(ReadMidiFile(dir.path().c_str()), 0);  // a directory
  EXPECT_EQ(ReadMidiFile("/dev/zero"), 0);         // endless
  ASSERT_EQ(mkfifo(dir.File("fifo.mid").c_str(), 0600), 0);
  // Opening a FIFO for reading normally blocks until a writer comes, so the call runs on its own
  // thread, where a hang can be timed.
  auto fromFifo =
      std::async(std::launch::async, [&] { return ReadMidiFile(dir.File("fifo.mid").c_str()); });
  if (fromFifo.wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
    // Opening the write end frees a reader stuck in its open. Without this the future's
    // destructor, which waits for the async task, would hang the test instead of letting it fail.
    close(open(dir.File("fifo.mid").c_str(), O_WRONLY | O_NONBLOCK));
    FAIL() << "ReadMidiFile waited on a FIFO";
  }
  EXPECT_EQ(fromFifo.get(), 0);
  EXPECT_EQ(ReadMidiFile(nullptr), 0);
  EXPECT_EQ(EngineStream().streamData, stream);
  EXPECT_EQ(StreamBytes(), kGoodStream);
}

TEST(ReaderFailures, HelloOnEveryCallAndNoMessageBox) {
  TempDir dir;
  RecordNotices(true);
  ClearRecordedNotices();
  EXPECT_EQ(ReadMidiFile(dir.File("missing.mid").c_str()), 0);
  EXPECT_EQ(ReadMidiFile(nullptr), 0);
  EXPECT_EQ(ReadFixture(dir, Bytes{'R', 'I', 'F', 'F'}), 0);
  EXPECT_EQ(ReadFixture(dir, kGoodFile), 1);
  // One line per call, wherever the call ends: at a missing file, a null path, a wrong tag or a
  // full read.
  EXPECT_EQ(RecordedDebugText(), "Hello.\nHello.\nHello.\nHello.\n");
  EXPECT_TRUE(RecordedMessageBoxes().empty());
  RecordNotices(false);
  ClearRecordedNotices();
}

TEST(ReaderFailures, TrackBlockThatCantBeHadLeavesEmptyStreamAndEarlierTracks) {
  TempDir dir;
  Bytes file = MidiFile({Bytes{0x00, 0xC0, 0x01} + kEnd, Bytes{0x00, 0xC1, 0x02} + kEnd});
  ASSERT_EQ(ReadFixture(dir, kGoodFile), 1);

  FailAllocationAfter(2);  // the stream and track 0 get their blocks, track 1 does not
  EXPECT_EQ(ReadFixture(dir, file), 0);
  FailAllocationAfter(-1);
  ASSERT_NE(EngineStream().streamData, nullptr);
  EXPECT_EQ(EngineStream().streamFill, 0u);
  // The block is sized from the file, not from its events: 14 header bytes and two chunks of 8 + 7
  // make 44, so the capacity is 88.
  EXPECT_EQ(EngineStream().streamCapacity, 2 * file.size());
  ASSERT_NE(ExportedEngine().lifecycle.trackSlots.tracks[0].trackData, nullptr);
  EXPECT_EQ(Bytes(ExportedEngine().lifecycle.trackSlots.tracks[0].trackData,
                  ExportedEngine().lifecycle.trackSlots.tracks[0].trackData + 7),
            (Bytes{0x00, 0xC0, 0x01} + kEnd));
  EXPECT_EQ(ExportedEngine().lifecycle.trackSlots.tracks[1].trackData, nullptr);

  // The next file that gets past its header replaces everything.
  ASSERT_EQ(ReadFixture(dir, kGoodFile), 1);
  EXPECT_EQ(StreamBytes(), kGoodStream);
  EXPECT_EQ(ExportedEngine().lifecycle.trackSlots.tracks[1].trackData, nullptr);
  EXPECT_EQ(ExportedEngine().lifecycle.trackSlots.tracks[1].trackLength, 0u);
}

TEST(ReaderFailures, ChunkHeaderCutOffByTheFileIsAnEmptyTrack) {
  TempDir dir;
  // Three tracks are claimed, but the second chunk's header stops after 4 of its 8 bytes and the
  // third is absent.
  Bytes file = MidiHeader(3) + TrackChunk(Bytes{0x00, 0xC0, 0x01} + kEnd) + Bytes{'M', 'T', 0, 0};
  ASSERT_EQ(ReadFixture(dir, file), 1);
  EXPECT_EQ(StreamBytes(), (Bytes{0x00, 0xC0, 0x01, 0x00}));
  EXPECT_TRUE(ExportedEngine().lifecycle.trackSlots.tracks[1].ended);
  EXPECT_EQ(ExportedEngine().lifecycle.trackSlots.tracks[1].trackLength, 0u);
}

// A chunk claiming far more than the file holds takes no more memory than the file has.
TEST(ReaderFailures, ClaimedLengthTakesNoMoreThanTheFileHolds) {
  TempDir dir;
  Bytes file = MidiHeader(1) + ChunkHeader(0xFFFFFFFFu) + Bytes{0x00, 0xC0, 0x01} + kEnd;
  ASSERT_EQ(ReadFixture(dir, file), 1);
  EXPECT_EQ(ExportedEngine().lifecycle.trackSlots.tracks[0].trackLength, 0xFFFFFFFFu);
  // trackLength keeps the chunk's claim, while heldLength counts the bytes really there, 3 + 4 =
  // 7; code that walks the block must go by heldLength.
  EXPECT_EQ(ExportedEngine().lifecycle.trackSlots.tracks[0].heldLength, 7u);
  EXPECT_EQ(StreamBytes(), (Bytes{0x00, 0xC0, 0x01, 0x00}));
}

TEST(ReaderFailures, ReleasingTheStreamEmptiesTheReferenceAndIsSafeTwice) {
  TempDir dir;
  ASSERT_EQ(ReadFixture(dir, kGoodFile), 1);
  ReleaseEngineBlocks(ExportedEngine());
  EXPECT_EQ(EngineStream().streamData, nullptr);
  EXPECT_EQ(EngineStream().streamCapacity, 0u);
  EXPECT_EQ(EngineStream().streamFill, 0u);
  ReleaseEngineBlocks(ExportedEngine());
  EXPECT_EQ(EngineStream().streamData, nullptr);
  // A read after the release has to build the stream from nothing.
  ASSERT_EQ(ReadFixture(dir, kGoodFile), 1);
  EXPECT_EQ(StreamBytes(), kGoodStream);
}

}  // namespace
