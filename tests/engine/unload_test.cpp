// UnloadDls: the "NULL" box, the release of every block, and unloads the host should not
// make (twice, or while the tick still runs).
#include <gtest/gtest.h>

#include "bank/sound_bank.h"
#include "engine/engine_state.h"
#include "engine/exported_engine.h"
#include "engine_test_env.h"
#include "mix/echo_line.h"
#include "platform/memory.h"
#include "platform/virtual.h"
#include "quavelox.h"
#include "units.h"

namespace {

bool AnyBlockReferenced() {
  const void* refs[] = {ExportedBlocks().waveHead,
                        ExportedBlocks().ring,
                        ExportedBlocks().bank.samples.sampleMemory,
                        ExportedBlocks().mixBuffer,
                        ExportedBlocks().echo.inputHistory,
                        ExportedBlocks().echo.outputHistory,
                        ExportedBlocks().bank.table.programMap,
                        ExportedBlocks().bank.table.spareTable,
                        ExportedBlocks().bank.table.instrumentRegions,
                        ExportedBlocks().bank.table.drumMap,
                        ExportedBlocks().bank.table.drumRegions};
  for (const void* r : refs) {
    if (r) return true;
  }
  return false;
}

FixtureBank BankWithDrum() {
  FixtureBank bank = SineBank();
  bank.AddDrum(36, OneShotRegion(0, 100, 36));
  return bank;
}

TEST_F(EngineTest, UnloadShowsTheNullBoxAndReleasesEveryBlock) {
  ASSERT_TRUE(Load(BankWithDrum()));
  ASSERT_TRUE(AnyBlockReferenced());
  UnloadDls();
  EXPECT_EQ(TakeMessages(), (std::vector<std::string>{"NULL: NULL"}));
  EXPECT_FALSE(AnyBlockReferenced());
  EXPECT_EQ(ExportedBlocks().bank.table.instrumentCount, 0);
  EXPECT_EQ(ExportedBlocks().bank.table.drumCount, 0);
  EXPECT_EQ(ExportedBlocks().bank.samples.sampleCount, 0u);
  // A second unload finds nothing: no box, nothing released twice.
  UnloadDls();
  EXPECT_TRUE(TakeMessages().empty());
  // And the next load starts from empty references.
  ASSERT_TRUE(Load(BankWithDrum()));
  EXPECT_TRUE(TakeMessages().empty());
  UnloadDls();
  EXPECT_FALSE(AnyBlockReferenced());
}

TEST_F(EngineTest, NoBoxWhenTheWaveHeadWasNeverAllocated) {
  FixtureBank bank = BankWithDrum();
  bank.WriteTo(dir_.path());
  // Fail the first allocation after the bank's own blocks, which is the wave header's.
  int bankBlocks = 0;
  for (;; ++bankBlocks) {
    FailAllocationAfter(bankBlocks);
    int32_t loaded = LoadDls();
    FailAllocationAfter(-1);
    std::vector<std::string> shown = TakeMessages();
    ASSERT_EQ(loaded, 0);
    if (shown == std::vector<std::string>{"Quavelle: Alloc WaveHead Error"}) break;
    UnloadDls();
    TakeMessages();
    ASSERT_LT(bankBlocks, 20);
  }
  EXPECT_EQ(ExportedBlocks().waveHead, nullptr);
  ASSERT_NE(ExportedBlocks().bank.samples.sampleMemory, nullptr);
  UnloadDls();
  EXPECT_TRUE(TakeMessages().empty());
  EXPECT_FALSE(AnyBlockReferenced());
}

TEST_F(EngineTest, UnloadWhileTheTickRunsLeavesItNothingToRenderInto) {
  ASSERT_TRUE(Load(SineBank()));
  StartMidi();
  AdvanceVirtualWaveOut(882, nullptr);
  FireVirtualTimer();
  UnloadDls();  // the host forgot StopMidi
  EXPECT_FALSE(AnyBlockReferenced());
  // The device no longer plays the released ring, and ticks go on rendering nothing.
  EXPECT_FALSE(VirtualWaveOutState().playing);
  std::vector<int16_t> played(2 * 882, 1);
  EXPECT_EQ(AdvanceVirtualWaveOut(882, played.data()), 0u);
  EXPECT_EQ(played, std::vector<int16_t>(2 * 882, 0));
  EXPECT_EQ(FireVirtualTimer(), 1u);
  TickAt(8000);
  StopMidi();
  EXPECT_EQ(RunningVirtualTimers(), 0u);
}

}  // namespace
