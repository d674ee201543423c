// The tick's position arithmetic on the virtual device: which ring samples each tick writes,
// where lastPosition goes, and a failed open that never lets a tick write.
#include <gtest/gtest.h>

#include "engine/output_state.h"
#include "engine_test_env.h"
#include "mix/echo_line.h"
#include "platform/wave_out_virtual.h"
#include "quavelox.h"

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
    ASSERT_EQ(outputState.lastPosition, (c.firstBytes % kRingBytes) / 2);
    FillRing(kOld);
    TickAt(c.secondBytes);
    EXPECT_EQ(RunsNotEqual(kOld), c.written);
    EXPECT_EQ(outputState.playPosition, c.lastAfter);
    EXPECT_EQ(outputState.lastPosition, c.lastAfter);
  }
}

TEST_F(TickTest, PlayPositionIsTheByteCountModuloTheRingHalved) {
  for (uint32_t k : {0u, 1u, 1000u, 243478u}) {  // 243478 laps: just below the count's wrap
    TickAt(kRingBytes * k + 4);
    EXPECT_EQ(outputState.playPosition, 2) << "k=" << k;
  }
  TickAt(0xFFFFFFFCu);  // 4294967292 mod 17640 = 15372
  EXPECT_EQ(outputState.playPosition, 7686);
}

TEST_F(TickTest, FirstTickAfterAFreshStartRendersFromTheRingStart) {
  FillRing(kOld);
  TickAt(3528);
  EXPECT_EQ(RunsNotEqual(kOld), (Runs{{0, 1763}}));  // 882 frames
  EXPECT_EQ(outputState.lastPosition, 1764);
}

TEST_F(TickTest, UnchangedOrUnreadableCountWritesNothing) {
  TickAt(4000);
  FillRing(kOld);
  std::vector<int16_t> echoIn(echoLine.inputHistory, echoLine.inputHistory + kEchoSamples);
  uint16_t echoIndex = echoLine.echoIndex;
  TickAt(4000);
  EXPECT_TRUE(RunsNotEqual(kOld).empty());
  SetVirtualWaveOutPositionFailure(true);  // the previous count stands
  TickAt(9000);
  EXPECT_TRUE(RunsNotEqual(kOld).empty());
  EXPECT_EQ(outputState.lastPosition, 2000);
  EXPECT_EQ(echoLine.echoIndex, echoIndex);
  EXPECT_EQ(std::vector<int16_t>(echoLine.inputHistory, echoLine.inputHistory + kEchoSamples),
            echoIn);
  SetVirtualWaveOutPositionFailure(false);
  TickAt(9000);  // the device really is at 9000 bytes: the whole stretch is written now
  EXPECT_EQ(RunsNotEqual(kOld), (Runs{{2000, 4499}}));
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
  EXPECT_EQ(outputBlocks.ring, nullptr);
  EXPECT_TRUE(TakeMessages().empty());
}

}  // namespace
