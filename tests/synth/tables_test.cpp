// Pitch, bend and velocity tables against their anchor values, and the gain arithmetic.
#include <gtest/gtest.h>

#include "engine/exported_engine.h"
#include "synth/channel_state.h"
#include "synth/pitch_tables.h"

// Pins the pitch tables, the velocity curve and the channel gain to exact integers. Steps and
// factors are fixed point with 1024 as unity, so twelve semitones up give 2048 and twelve down
// 512. The gain test works on the exported synth's channels, which it resets before each case.
TEST(PitchTables, AnchorValues) {
  EXPECT_EQ(SemitoneStep(-100), 3);
  EXPECT_EQ(SemitoneStep(-12), 512);
  EXPECT_EQ(SemitoneStep(0), 1024);
  EXPECT_EQ(SemitoneStep(12), 2048);
  EXPECT_EQ(SemitoneStep(71), 61858);
  EXPECT_EQ(FineTuneFactor(-100), 967);
  EXPECT_EQ(FineTuneFactor(0), 1024);
  EXPECT_EQ(FineTuneFactor(100), 1085);
  EXPECT_EQ(BendFactor(0), 912);
  EXPECT_EQ(BendFactor(64), 1024);
  EXPECT_EQ(BendFactor(127), 1147);
}

TEST(VelocityCurve, DepthsByVelocityOverEight) {
  const int expected[16] = {0, 2, 6, 12, 24, 36, 48, 60, 72, 84, 96, 108, 116, 120, 127, 127};
  for (int velocity = 0; velocity < 128; ++velocity) {
    ASSERT_EQ(VelocityDepth(static_cast<uint8_t>(velocity)), expected[velocity / 8]) << velocity;
  }
}

TEST(ChannelGain, TruncatesAfterEachFactor) {
  struct Case {
    uint8_t pan, volume, expression, velocity;
    int left, right;
  };
  // The figures fit a division by 128 after each factor. With pan 64 the left side starts from 127
  // - 64 = 63 and goes 62, 61, 60; the right starts from 64 and goes 63, 62, 61. Velocity counts
  // through its depth, so 100 enters as 116.
  const Case cases[] = {
      {64, 127, 127, 127, 60, 61},  // one combined division would give 61 and 62
      {64, 127, 127, 100, 55, 56},  {64, 127, 127, 15, 0, 0},  // any velocity below 16 is silent
      {0, 127, 127, 127, 124, 0},                              // the largest gain
      {127, 127, 127, 127, 0, 124}, {64, 127, 100, 100, 43, 44}, {64, 127, 0, 127, 0, 0},
  };
  for (const Case& c : cases) {
    ResetChannels(ExportedSynth().channels);
    ExportedSynth().channels[3].pan = c.pan;
    ExportedSynth().channels[3].volume = c.volume;
    ExportedSynth().channels[3].expression = c.expression;
    EXPECT_EQ(ChannelGain(ExportedSynth().channels, 3, 0, c.velocity), c.left)
        << int(c.pan) << " " << int(c.velocity);
    EXPECT_EQ(ChannelGain(ExportedSynth().channels, 3, 1, c.velocity), c.right)
        << int(c.pan) << " " << int(c.velocity);
    // Side 0 is left and 1 is right; 2 is neither and must give 0.
    EXPECT_EQ(ChannelGain(ExportedSynth().channels, 3, 2, c.velocity), 0);
  }
}
