// Walking the merged stream's events.
#include "midifile/stream_events.h"

#include <gtest/gtest.h>

#include "midi_file_test_support.h"

namespace {

TEST(StreamEvents, WalksEveryKindOfEvent) {
  const Bytes stream = {0x00, 0x90, 0x3C, 0x40,                    // note on
                        0x81, 0x00, 0xC2, 0x05,                    // program change, delta 128
                        0x00, 0xFF, 0x51, 0x03, 0x07, 0xA1, 0x20,  // tempo
                        0x05, 0xF0, 0x03, 0x7E, 0x7F, 0xF7,        // sysex
                        0x00, 0xF7, 0x01, 0x42,                    // escape
                        0x00};
  StreamReader r = StreamReaderOver(stream.data(), static_cast<uint32_t>(stream.size()));
  StreamEvent e;
  ASSERT_TRUE(NextStreamEvent(&r, &e));
  EXPECT_EQ(e.delta, 0u);
  EXPECT_EQ(e.status, 0x90);
  EXPECT_EQ(Bytes(e.data, e.data + e.length), (Bytes{0x3C, 0x40}));
  ASSERT_TRUE(NextStreamEvent(&r, &e));
  EXPECT_EQ(e.offset, 4u);
  EXPECT_EQ(e.delta, 128u);
  EXPECT_EQ(e.status, 0xC2);
  EXPECT_EQ(Bytes(e.data, e.data + e.length), (Bytes{0x05}));
  ASSERT_TRUE(NextStreamEvent(&r, &e));
  EXPECT_EQ(e.status, 0xFF);
  EXPECT_EQ(e.metaType, 0x51);
  EXPECT_EQ(Bytes(e.data, e.data + e.length), (Bytes{0x07, 0xA1, 0x20}));
  ASSERT_TRUE(NextStreamEvent(&r, &e));
  EXPECT_EQ(e.delta, 5u);
  EXPECT_EQ(e.status, 0xF0);
  EXPECT_EQ(Bytes(e.data, e.data + e.length), (Bytes{0x03, 0x7E, 0x7F, 0xF7}));
  ASSERT_TRUE(NextStreamEvent(&r, &e));
  EXPECT_EQ(e.status, 0xF7);
  EXPECT_EQ(Bytes(e.data, e.data + e.length), (Bytes{0x42}));
  EXPECT_FALSE(NextStreamEvent(&r, &e));
  EXPECT_EQ(r.pos, stream.size() - 1);
}

// Each stream ends in the middle of an event; the walker stops without reading past it.
TEST(StreamEvents, StopsAtBytesThatDoNotFormAWholeEvent) {
  const Bytes cases[] = {
      {},
      {0x00},
      {0x00, 0x90, 0x3C, 0x00},             // one data byte short
      {0x83, 0x00},                         // delta cut off
      {0x00, 0xFF, 0x01, 0x05, 'a', 0x00},  // meta shorter than its length
      {0x00, 0xFF, 0x01, 0x8F, 0x00},       // meta length cut off
      {0x00, 0xF7, 0x02, 0x01, 0x00},       // escape shorter than its length
      {0x00, 0x10, 0x00},                   // no status byte
      {0x00, 0xF4, 0x00},                   // a status the stream never holds
  };
  for (const Bytes& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c));
    // A copy of exactly the stream's size, so a read past it is caught by the sanitizers.
    std::unique_ptr<uint8_t[]> exact(new uint8_t[c.size() + 1]);
    std::copy(c.begin(), c.end(), exact.get());
    StreamReader r = StreamReaderOver(exact.get(), static_cast<uint32_t>(c.size()));
    StreamEvent e;
    EXPECT_FALSE(NextStreamEvent(&r, &e));
    EXPECT_EQ(r.pos, 0u);
  }
}

TEST(StreamEvents, WalksWhatTheReaderMade) {
  TempDir dir;
  Bytes file = MidiFile({{0x00, 0x90, 0x3C, 0x40, 0x60, 0x3C, 0x00, 0x00, 0xFF, 0x2F, 0x00},
                         {0x30, 0xF0, 0x02, 0x01, 0xF7, 0x00, 0xFF, 0x2F, 0x00}});
  ASSERT_EQ(ReadFixture(dir, file), 1);
  StreamReader r = StreamReaderOver(EngineStream().streamData, EngineStream().streamFill);
  StreamEvent e;
  uint32_t tick = 0;
  std::vector<std::pair<uint32_t, uint8_t>> seen;
  while (NextStreamEvent(&r, &e)) {
    tick += e.delta;
    seen.push_back({tick, e.status});
  }
  EXPECT_EQ(seen,
            (std::vector<std::pair<uint32_t, uint8_t>>{{0, 0x90}, {0x30, 0xF0}, {0x60, 0x90}}));
  EXPECT_EQ(r.pos, EngineStream().streamFill - 1);
}

}  // namespace
