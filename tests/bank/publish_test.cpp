// A thread that reads the bank under the engine mutex, as the tick and the message path do,
// never sees a block that is still being filled.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>

#include "bank/sound_bank.h"
#include "bank_test_env.h"
#include "engine/engine_state.h"
#include "engine/exported_engine.h"
#include "quavelox.h"
#include "support/fixture_bank.h"
#include "units.h"

namespace {

using BankPublish = BankTest;

TEST_F(BankPublish, ReaderUnderTheMutexSeesCompleteBlocksOnly) {
  FixtureBank bank;
  std::vector<int16_t> wave(4096);
  // Samples run from 1 to 4096, so none is zero and a last sample still unfilled in zeroed memory
  // would not match.
  for (size_t i = 0; i < wave.size(); ++i)
    wave[i] = static_cast<int16_t>(i + 1);
  bank.AddSamples(wave);
  // One region per program makes map entry p equal p for 0 to 127, and makes record 127 the last
  // one, with program 127.
  for (int p = 0; p < 128; ++p)
    bank.AddProgram(p, {OneShotRegion(p, 10, 60)});
  bank.WriteTo(dir_.path());

  std::atomic<bool> stop{false};
  std::atomic<int> incomplete{0};
  std::atomic<int> seen{0};
  std::thread reader([&] {
    while (!stop.load()) {
      // Held for one whole pass and dropped before the next. Each block is checked only if its
      // pointer is set, so a pass between loads counts nothing as incomplete.
      std::lock_guard<std::mutex> lock(ExportedEngine().engineMutex);
      if (ExportedBlocks().bank.table.programMap) {
        for (int p = 0; p < 256; ++p) {
          if (ProgramMapEntry(ExportedBlocks().bank.table, p) != (p < 128 ? p : -1)) ++incomplete;
        }
        ++seen;
      }
      if (ExportedBlocks().bank.table.instrumentRegions) {
        if (ExportedBlocks().bank.table.instrumentCount != 128 ||
            DecodeRegion(InstrumentRecord(ExportedBlocks().bank.table, 127)).program != 127) {
          ++incomplete;
        }
      }
      if (ExportedBlocks().bank.samples.sampleMemory) {
        if (ExportedBlocks().bank.samples.sampleCount != wave.size() ||
            ExportedBlocks().bank.samples.sampleMemory[wave.size() - 1] !=
                static_cast<int16_t>(wave.size())) {
          ++incomplete;
        }
      }
      // The test starts no notes, so the last mix entry is expected to be zero.
      if (ExportedBlocks().mixBuffer && ExportedBlocks().mixBuffer[kMixBufferEntries - 1] != 0)
        ++incomplete;
    }
  });
  for (int round = 0; round < 40; ++round) {
    ASSERT_EQ(LoadDls(), 1);
    // Let the reader see the finished load once before it is released again.
    int before = seen.load();
    // The wait is bounded, so a reader that makes no progress shows up as a low count below
    // instead of a hang.
    for (int wait = 0; wait < 100000 && seen.load() == before; ++wait)
      std::this_thread::yield();
    ReleaseLoadedBlocks();
  }
  stop = true;
  reader.join();
  EXPECT_EQ(incomplete.load(), 0);
  // One counted pass for each of the 40 rounds proves the reader really overlapped the loads.
  EXPECT_GE(seen.load(), 40);
}

}  // namespace
