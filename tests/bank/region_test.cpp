// The 64-byte Region record: every field at its offset, little-endian, signed where it is signed.
#include "bank/region.h"

#include <gtest/gtest.h>

#include <cstring>

namespace {

// A record written out by hand; reserved bytes hold 0xEE so a decoder that reads them shows.
std::vector<uint8_t> HandWrittenRecord() {
  std::vector<uint8_t> r(64, 0xEE);
  const uint8_t head[] = {
      0x01, 0x02, 0x03, 0x04,  // 0 sampleStart 0x04030201
      60,                      // 4 rootKey
      0xFB,                    // 5 fineTune -5
      0xEE, 0xEE,              // 6 reserved
      72,                      // 8 keyHigh
      1,                       // 9 looped
      0x00, 0x10, 0x00, 0x00,  // 10 loopStart 0x1000
      0x45, 0x23, 0x01, 0x00,  // 14 loopEnd 0x12345
      0x2C, 0x01, 0x00, 0x00,  // 18 attackTicks 300
      0xFE, 0xFF, 0xFF, 0xFF,  // 22 decayTicks -2
      0x00, 0x00, 0xC0, 0x3F,  // 26 attackStep 1.5
      0x00, 0x00, 0x80, 0xBE,  // 30 decayStep -0.25
      0x00, 0x00, 0xC0, 0xC0,  // 34 releaseStep -6.0
      0xEE,                    // 38 reserved
      0x64, 0x00,              // 39 lfoInterval 100
      0xFD, 0xFF,              // 41 lfoDelay -3
      0xF9,                    // 43 lfoDepthStep -7
      0xEE,                    // 44 reserved
      0xD4, 0xFE,              // 45 lfoPitchStep -300
      0x03,                    // 47 lfoFlags
  };
  std::memcpy(r.data(), head, sizeof head);
  r[63] = 0x81;  // program 129
  return r;
}

TEST(RegionRecord, DecodesEveryFieldAtItsOffset) {
  std::vector<uint8_t> bytes = HandWrittenRecord();
  Region g = DecodeRegion(bytes.data());
  EXPECT_EQ(g.sampleStart, 0x04030201u);
  EXPECT_EQ(g.rootKey, 60);
  EXPECT_EQ(g.fineTune, -5);
  EXPECT_EQ(g.keyHigh, 72);
  EXPECT_EQ(g.looped, 1);
  EXPECT_EQ(g.loopStart, 0x1000u);
  EXPECT_EQ(g.loopEnd, 0x12345u);
  EXPECT_EQ(g.attackTicks, 300);
  EXPECT_EQ(g.decayTicks, -2);
  EXPECT_EQ(g.attackStep, 1.5f);
  EXPECT_EQ(g.decayStep, -0.25f);
  EXPECT_EQ(g.releaseStep, -6.0f);
  EXPECT_EQ(g.lfoInterval, 100);
  EXPECT_EQ(g.lfoDelay, -3);
  EXPECT_EQ(g.lfoDepthStep, -7);
  EXPECT_EQ(g.lfoPitchStep, -300);
  EXPECT_EQ(g.lfoFlags, 3);
  EXPECT_EQ(g.program, 129);
}

TEST(RegionRecord, EncodeWritesTheSameBytesWithReservedZero) {
  std::vector<uint8_t> bytes = HandWrittenRecord();
  std::vector<uint8_t> expected = bytes;
  for (int i : {6, 7, 38, 44})
    expected[i] = 0;
  for (int i = 48; i < 63; ++i)
    expected[i] = 0;

  std::vector<uint8_t> written(64, 0xAA);
  EncodeRegion(DecodeRegion(bytes.data()), written.data());
  EXPECT_EQ(written, expected);
}

}  // namespace
