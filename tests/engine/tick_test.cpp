// The tick's position arithmetic on the virtual device: which ring samples each tick writes,
// where lastPosition goes, and a failed open that never lets a tick write.
#include <gtest/gtest.h>

#include <cstdlib>
#include <vector>

#include "engine/engine_state.h"
#include "engine/exported_engine.h"
#include "engine_test_env.h"
#include "mix/echo_line.h"
#include "platform/virtual.h"
#include "quavelox.h"
#include "synth/voice_pool.h"

namespace {

constexpr int16_t kOld = 0x5A5A;  // audio of the previous lap; the tick writes silence here

using Runs = std::vector<std::pair<int, int>>;

class TickTest : public EngineTest {
 protected:
  void SetUp() override {
    EngineTest::SetUp();
    ASSERT_TRUE(Load(SineBank()));
    StartMidi();
    ASSERT_TRUE(VirtualWaveOutState().playing);
  }
};

TEST_F(TickTest, WritesTheStretchPlayedSinceTheLastTick) {
  struct Case {
    const char* name;
    uint32_t firstBytes;   // the tick that sets lastPosition
    uint32_t secondBytes;  // the tick under test
    Runs written;
    uint16_t lastAfter;
  } cases[] = {
      {"forward", 400, 2000, {{200, 999}}, 1000},
      {"past the ring's end", 16000, 17640 + 2000, {{0, 999}, {8000, 8819}}, 1000},
      {"cut to 2205 frames", 200, 16000, {{100, 4509}}, 8000},
      {"a whole lap and more", 400, 17640 + 17640 + 2000, {{200, 999}}, 1000},
      {"odd sample dropped", 400, 2006, {{200, 1001}}, 1003},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TickAt(c.firstBytes);
    ASSERT_EQ(ExportedEngine().tick.output.lastPosition, (c.firstBytes % kRingBytes) / 2);
    FillRing(kOld);
    TickAt(c.secondBytes);
    EXPECT_EQ(RunsNotEqual(kOld), c.written);
    EXPECT_EQ(ExportedEngine().tick.output.playPosition, c.lastAfter);
    EXPECT_EQ(ExportedEngine().tick.output.lastPosition, c.lastAfter);
  }
}

TEST_F(TickTest, PlayPositionIsTheByteCountModuloTheRingHalved) {
  for (uint32_t k : {0u, 1u, 1000u, 243478u}) {  // 243478 laps: just below the count's wrap
    TickAt(kRingBytes * k + 4);
    EXPECT_EQ(ExportedEngine().tick.output.playPosition, 2) << "k=" << k;
  }
  TickAt(0xFFFFFFFCu);  // 4294967292 mod 17640 = 15372
  EXPECT_EQ(ExportedEngine().tick.output.playPosition, 7686);
}

TEST_F(TickTest, FirstTickAfterAFreshStartRendersFromTheRingStart) {
  FillRing(kOld);
  TickAt(3528);
  EXPECT_EQ(RunsNotEqual(kOld), (Runs{{0, 1763}}));  // 882 frames
  EXPECT_EQ(ExportedEngine().tick.output.lastPosition, 1764);
}

TEST_F(TickTest, UnchangedOrUnreadableCountWritesNothing) {
  MidiMessage(0x90 | 69 << 8 | 100 << 16);
  TickAt(4000);
  ASSERT_NE(ExportedVoices().voices[0].active, 0);
  const uint64_t position = ExportedVoices().voices[0].position;
  const int16_t envLevel = ExportedVoices().voices[0].envLevel;
  FillRing(kOld);
  std::vector<int16_t> echoIn(ExportedBlocks().echo.inputHistory,
                              ExportedBlocks().echo.inputHistory + kEchoSamples);
  uint16_t echoIndex = ExportedBlocks().echo.echoIndex;
  TickAt(4000);
  EXPECT_TRUE(RunsNotEqual(kOld).empty());
  SetVirtualWaveOutPositionFailure(true);  // the previous count stands
  TickAt(9000);
  EXPECT_TRUE(RunsNotEqual(kOld).empty());
  EXPECT_EQ(ExportedEngine().tick.output.lastPosition, 2000);
  EXPECT_EQ(ExportedVoices().voices[0].position, position);
  EXPECT_EQ(ExportedVoices().voices[0].envLevel, envLevel);
  EXPECT_EQ(ExportedBlocks().echo.echoIndex, echoIndex);
  EXPECT_EQ(std::vector<int16_t>(ExportedBlocks().echo.inputHistory,
                                 ExportedBlocks().echo.inputHistory + kEchoSamples),
            echoIn);
  SetVirtualWaveOutPositionFailure(false);
  TickAt(9000);  // the device really is at 9000 bytes: the whole stretch is written now
  Runs written = RunsNotEqual(kOld);
  ASSERT_FALSE(written.empty());
  EXPECT_EQ(written.front().first, 2000);
  EXPECT_EQ(written.back().second, 4499);
  EXPECT_NE(ExportedVoices().voices[0].position, position);
}

// Offline, as `quavelox render` drives it: advance the device, fire the tick. What the device
// plays is what the ticks wrote one lap earlier.
TEST_F(TickTest, TheDevicePlaysEachRenderOneLapLater) {
  MidiMessage(0x90 | 69 << 8 | 100 << 16);
  std::vector<int16_t> played;
  std::vector<int16_t> block(2 * 882);
  for (int t = 0; t < 15; ++t) {  // 15 ticks of 882 frames: three laps
    ASSERT_EQ(AdvanceVirtualWaveOut(882, block.data()), 882u);
    played.insert(played.end(), block.begin(), block.end());
    FireVirtualTimer();
  }
  auto loud = [&](size_t frame) { return std::abs(played[2 * frame]) > 200; };
  size_t firstLoud = 0;
  while (firstLoud < played.size() / 2 && !loud(firstLoud))
    ++firstLoud;
  EXPECT_GE(firstLoud, kRingFrames);       // the fresh ring is silent for its first lap
  EXPECT_LT(firstLoud, kRingFrames + 32);  // and the note starts right after it
  // Two laps of a steady 440 Hz tone: count rising zero crossings of the left channel.
  int crossings = 0;
  for (size_t f = kRingFrames + 1; f < 3 * kRingFrames; ++f) {
    crossings += played[2 * (f - 1)] < 0 && played[2 * f] >= 0;
  }
  EXPECT_NEAR(crossings, 440 * 2 * kRingFrames / 22050.0, 2);
}

TEST_F(EngineTest, AFailedOpenNeverLetsATickWriteTheRing) {
  ASSERT_TRUE(Load(SineBank()));
  SetVirtualWaveOutOpenFailure(true);
  StartMidi();
  EXPECT_EQ(TakeMessages(), (std::vector<std::string>{"Quavelle: WaveOut Open Error"}));
  FillRing(kOld);
  for (uint32_t bytes : {3528u, 8000u, 20000u}) {
    AdvanceVirtualWaveOut(882, nullptr);
    TickAt(bytes);
  }
  EXPECT_TRUE(RunsNotEqual(kOld).empty());
  StopMidi();  // harmless: no device was opened
  EXPECT_EQ(VirtualWaveOutState().closes, 0u);
}

TEST_F(EngineTest, TicksWithoutABankRenderNothing) {
  StartMidi();  // no LoadDls: nothing to open the device on
  EXPECT_FALSE(VirtualWaveOutState().open);
  TickAt(4000);
  EXPECT_EQ(ExportedBlocks().ring, nullptr);
  EXPECT_TRUE(TakeMessages().empty());
}

}  // namespace
