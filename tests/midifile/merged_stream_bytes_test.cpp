// Hand-made MIDI files and the exact merged stream each must give.
#include <gtest/gtest.h>

#include "midi_file_test_support.h"

namespace {

// Delta 0 and an end-of-track meta event. It is not copied into the merged stream, which ends in a
// single 0x00 instead.
const Bytes kEnd = {0x00, 0xFF, 0x2F, 0x00};

// `what` names the case in a failure; `stream` is compared whole, terminator included.
struct StreamCase {
  const char* what;
  Bytes file;
  Bytes stream;
};

// One program change per track, all at tick 0, with the track number's low 7 bits as data, so that
// the order of tracks shows in the output: track 130 carries 2.
Bytes ManyProgramChangeTracks(int count) {
  std::vector<Bytes> tracks;
  for (int t = 0; t < count; ++t) {
    tracks.push_back(Bytes{0x00, 0xC0, static_cast<uint8_t>(t & 0x7F)} + kEnd);
  }
  return MidiFile(tracks);
}

// Track order with delta 0 throughout, without the end-of-track events, and one terminator for
// them all.
Bytes ManyProgramChangeStream(int count) {
  Bytes out;
  for (int t = 0; t < count; ++t)
    out = out + Bytes{0x00, 0xC0, static_cast<uint8_t>(t & 0x7F)};
  return out + Bytes{0x00};
}

// Some deltas worked out: in the case with events at 0 and 200, 0x81 0x48 is 1 * 128 + 72 = 200,
// and the end of track at 100 leaves no trace. In the last case 0x8F 0xFF 0xFF 0xFF 0x7F is
// 2^32-1; after the event written at tick 5 the delta is 0xFFFFFFFA, whose last group is 0x7A.
// Adding 2^32-1 again wraps to 2^32-2, a tick already past, so that event comes out with delta 0.
std::vector<StreamCase> StreamCases() {
  return {
      {"no tracks", MidiFile({}), {0x00}},
      {"255 tracks, in track order", ManyProgramChangeTracks(255), ManyProgramChangeStream(255)},
      {"header length above 6: its extra bytes are the first chunk header",
       MidiHeader(1, 14) + Bytes{'X', 'X', 'X', 'X', 0, 0, 0, 7, 0x00, 0xC0, 0x05} + kEnd,
       {0x00, 0xC0, 0x05, 0x00}},
      {"any chunk tag is a track",
       MidiHeader(1) + TrackChunk(Bytes{0x00, 0x90, 0x3C, 0x40} + kEnd, "JUNK"),
       {0x00, 0x90, 0x3C, 0x40, 0x00}},
      {"empty tracks contribute nothing",
       MidiFile({{}, Bytes{0x00, 0xC0, 0x01} + kEnd, {}}),
       {0x00, 0xC0, 0x01, 0x00}},
      {"same tick: track 0 first; deltas since the last event written",
       MidiFile({Bytes{0x00, 0x90, 0x3C, 0x40, 0x0A, 0x80, 0x3C, 0x00} + kEnd,
                 Bytes{0x00, 0x91, 0x40, 0x40, 0x0A, 0x81, 0x40, 0x00} + kEnd}),
       {0x00, 0x90, 0x3C, 0x40, 0x00, 0x91, 0x40, 0x40, 0x0A, 0x80, 0x3C, 0x00, 0x00, 0x81, 0x40,
        0x00, 0x00}},
      {"running status is written out",
       MidiFile({Bytes{0x00, 0x90, 0x3C, 0x40, 0x05, 0x3C, 0x00} + kEnd}),
       {0x00, 0x90, 0x3C, 0x40, 0x05, 0x90, 0x3C, 0x00, 0x00}},
      {"end of track at 100, events at 0 and 200: deltas 0 0 200",
       MidiFile({{0x00, 0xC0, 0x01, 0x64, 0xFF, 0x2F, 0x00},
                 Bytes{0x00, 0xC1, 0x02, 0x81, 0x48, 0xC1, 0x03} + kEnd}),
       {0x00, 0xC0, 0x01, 0x00, 0xC1, 0x02, 0x81, 0x48, 0xC1, 0x03, 0x00}},
      {"long-form delta and meta length come out shortest",
       MidiFile({Bytes{0x80, 0x80, 0x00, 0xFF, 0x01, 0x80, 0x80, 0x03, 'a', 'b', 'c'} + kEnd}),
       {0x00, 0xFF, 0x01, 0x03, 'a', 'b', 'c', 0x00}},
      {"escape event with long-form length",
       MidiFile({Bytes{0x00, 0xF7, 0x80, 0x02, 0x01, 0x02} + kEnd}),
       {0x00, 0xF7, 0x02, 0x01, 0x02, 0x00}},
      {"sysex copied up to the first F7, whatever its length field says",
       MidiFile({Bytes{0x00, 0xF0, 0x03, 0x7E, 0x7F, 0xF7, 0x00, 0xF0, 0x05, 0x01, 0xF7} + kEnd}),
       {0x00, 0xF0, 0x03, 0x7E, 0x7F, 0xF7, 0x00, 0xF0, 0x05, 0x01, 0xF7, 0x00}},
      {"sysex cut off by the track's end: one zero byte, the track ends",
       MidiFile({{0x00, 0xF0, 0x03, 0x01, 0x02}, Bytes{0x0A, 0xC0, 0x01} + kEnd}),
       {0x00, 0xF0, 0x03, 0x01, 0x02, 0x00, 0x0A, 0xC0, 0x01, 0x00}},
      {"meta length past the track's end: written in full with zeros",
       MidiFile({{0x00, 0xFF, 0x01, 0x05, 'A', 'B'}}),
       {0x00, 0xFF, 0x01, 0x05, 'A', 'B', 0x00, 0x00, 0x00, 0x00}},
      {"no end of track, cut off inside an event: completed with zeros",
       MidiFile({{0x00, 0x90, 0x3C, 0x40, 0x0A, 0x3C}}),
       {0x00, 0x90, 0x3C, 0x40, 0x0A, 0x90, 0x3C, 0x00, 0x00}},
      // The read past the end gives delta 0 and status 0, taken in running status with the
      // position stepped back onto the last byte.
      {"no end of track, ending between events: one more event in running status",
       MidiFile({{0x00, 0x90, 0x3C, 0x40}}),
       {0x00, 0x90, 0x3C, 0x40, 0x00, 0x90, 0x40, 0x00, 0x00}},
      {"sysex in running status once the track has ended copies one byte",
       MidiFile({{0x00, 0xF0, 0x01, 0xF7, 0x80}}),
       {0x00, 0xF0, 0x01, 0xF7, 0x00, 0xF0, 0x80, 0x00}},
      {"data byte with no running status: nothing, then read as the next delta",
       MidiFile({Bytes{0x00, 0x3C, 0x90, 0x3C, 0x40} + kEnd}),
       {0x3C, 0x90, 0x3C, 0x40, 0x00}},
      {"system status bytes write nothing; their time goes into the next delta",
       MidiFile({Bytes{0x0A, 0xF8, 0x0A, 0xF4, 0x00, 0xC0, 0x01} + kEnd}),
       {0x14, 0xC0, 0x01, 0x00}},
      {"meta status is running status too",
       MidiFile({Bytes{0x00, 0xFF, 0x01, 0x01, 'A', 0x00, 0x03, 0x00} + kEnd}),
       {0x00, 0xFF, 0x01, 0x01, 'A', 0x00, 0xFF, 0x03, 0x00, 0x00}},
      {"ticks up to 2^32-1; a delta that wraps is due at once",
       MidiFile({Bytes{0x8F, 0xFF, 0xFF, 0xFF, 0x7F, 0xC0, 0x01, 0x8F, 0xFF, 0xFF, 0xFF, 0x7F, 0xC0,
                       0x02} +
                     kEnd,
                 Bytes{0x05, 0xC1, 0x03} + kEnd}),
       {0x05, 0xC1, 0x03, 0x8F, 0xFF, 0xFF, 0xFF, 0x7A, 0xC0, 0x01, 0x00, 0xC0, 0x02, 0x00}},
  };
}

TEST(MergedStreamBytes, HandMadeFiles) {
  TempDir dir;
  for (const StreamCase& c : StreamCases()) {
    SCOPED_TRACE(c.what);
    ASSERT_EQ(ReadFixture(dir, c.file), 1);
    EXPECT_EQ(StreamBytes(), c.stream);
    // The capacity follows from the file's size, not from how much was written.
    EXPECT_EQ(EngineStream().streamCapacity, 2 * c.file.size());
  }
}

TEST(MergedStreamBytes, MoreThan255TracksFails) {
  TempDir dir;
  // A good read first, so there is a stream for the failing one to leave alone.
  ASSERT_EQ(ReadFixture(dir, MidiFile({{0x00, 0xC0, 0x01}})), 1);
  Bytes before = StreamBytes();
  const uint8_t* block = EngineStream().streamData;
  EXPECT_EQ(ReadFixture(dir, ManyProgramChangeTracks(256)), 0);
  // Same address as well as same bytes: the failed read must not have swapped the block for
  // another with equal contents.
  EXPECT_EQ(EngineStream().streamData, block);
  EXPECT_EQ(StreamBytes(), before);
}

// A stream that would outgrow its capacity (twice the file's size) keeps the events that fit
// whole, then the terminating byte, and still counts as built.
TEST(MergedStreamBytes, StopsAtCapacityKeepingWholeEvents) {
  TempDir dir;
  // 26 bytes: capacity 52, so 51 bytes of events: the real one and 16 read from claimed zeros.
  Bytes exact = MidiHeader(1) + ChunkHeader(0xFFFFFFFFu) + Bytes{0x00, 0xC0, 0x01, 0x00};
  Bytes expected = {0x00, 0xC0, 0x01};
  // The file's last byte is the delta of the first of these; its data byte and the later events
  // are claimed zeros, taken under running status 0xC0, two bytes read for three written. 3 + 16 *
  // 3 = 51.
  for (int i = 0; i < 16; ++i)
    expected = expected + Bytes{0x00, 0xC0, 0x00};
  ASSERT_EQ(ReadFixture(dir, exact), 1);
  EXPECT_EQ(StreamBytes(), expected + Bytes{0x00});
  // 51 event bytes and the terminator fill all 52, so the limit is met exactly.
  EXPECT_EQ(EngineStream().streamFill, EngineStream().streamCapacity);

  // A 4-byte event does not fit into the last 3 bytes: it is left out whole.
  Bytes ragged = MidiHeader(1) + ChunkHeader(0xFFFFFFFFu) + Bytes{0x00, 0x90};
  ASSERT_EQ(ReadFixture(dir, ragged), 1);
  Bytes notes;
  // 24 bytes of file give capacity 48 and 47 bytes for events; 11 * 4 = 44 leaves 3.
  for (int i = 0; i < 11; ++i)
    notes = notes + Bytes{0x00, 0x90, 0x00, 0x00};
  EXPECT_EQ(StreamBytes(), notes + Bytes{0x00});
  EXPECT_EQ(EngineStream().streamCapacity, 48u);

  // A meta event announcing 4 GiB: the merge stops before it, and before later tracks.
  Bytes huge = MidiFile({{0x00, 0xC0, 0x01, 0x00, 0xFF, 0x01, 0x8F, 0xFF, 0xFF, 0xFF, 0x7F, 'A'},
                         Bytes{0x00, 0xC1, 0x02} + kEnd});
  // Track 1's event is due at tick 0 and would fit, but track 0 comes first and its oversized
  // event ends the whole merge.
  ASSERT_EQ(ReadFixture(dir, huge), 1);
  EXPECT_EQ(StreamBytes(), (Bytes{0x00, 0xC0, 0x01, 0x00}));
}

// Data a chunk claims beyond the file's end reads as zeros: the stream is the one the same
// zeros would give if the file held them. A first track interleaves its events with them.
TEST(MergedStreamBytes, ClaimedDataPastTheFileReadsAsZeros) {
  // `data` is what the short file holds of the chunk; `zeros` is how many further bytes the chunk
  // claims.
  struct ZeroCase {
    const char* what;
    Bytes data;
    uint32_t zeros;
  };
  const ZeroCase cases[] = {
      {"no running status", {0x05, 0x3C}, 40},
      {"system running status", {0x00, 0xC0, 0x01, 0x00, 0xF4}, 40},
      {"channel running status", {0x00, 0x90, 0x3C, 0x40}, 9},
      {"program change running status", {0x00, 0xC0, 0x01}, 10},
      {"meta running status", {0x00, 0xFF, 0x01, 0x01, 'A'}, 6},
      {"escape running status", {0x00, 0xF7, 0x01, 0x41}, 6},
      {"sysex cut off", {0x00, 0xF0, 0x03, 0x01}, 5},
      {"a delta cut off", {0x00, 0xC0, 0x01, 0x81}, 3},
  };
  // Its events fall at ticks 0 and 80. The chunk under test follows as the last one, so its claim
  // can run past the file's end.
  const Bytes first = MidiHeader(2) + TrackChunk(Bytes{0x00, 0xC1, 0x02, 0x50, 0xC1, 0x03} + kEnd);
  TempDir dir;
  for (const ZeroCase& c : cases) {
    SCOPED_TRACE(c.what);
    // Both files claim this same length; only the bytes present differ.
    uint32_t length = static_cast<uint32_t>(c.data.size()) + c.zeros;
    Bytes held = c.data;
    held.resize(length, 0x00);
    ASSERT_EQ(ReadFixture(dir, first + ChunkHeader(length) + held), 1);
    Bytes fromHeldZeros = StreamBytes();
    // This file is shorter, so its capacity is lower by twice `zeros`; the counts in the table are
    // small enough for the stream to fit here too.
    ASSERT_EQ(ReadFixture(dir, first + ChunkHeader(length) + c.data), 1);
    EXPECT_EQ(StreamBytes(), fromHeldZeros);
    EXPECT_LE(EngineStream().streamFill, EngineStream().streamCapacity);
  }
}

}  // namespace
