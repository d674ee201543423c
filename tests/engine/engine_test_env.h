// Per-test environment for the engine on the virtual platform (an offline engine session):
// virtual device, timer and clock, a small fixture bank loaded from a private directory,
// recorded message boxes, mixer settings at their load-time values, and the engine stopped and
// unloaded afterwards.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "engine/engine_state.h"
#include "host/offline_engine.h"
#include "support/fixture_bank.h"
#include "support/temp_dir.h"

// The run state, read under the lifecycle lock.
RunState CurrentRunState();

class EngineTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  // Writes `bank` and loads it; false when LoadDls fails.
  bool Load(const FixtureBank& bank);

  // Messages shown so far, as "caption: text", and forgets them.
  static std::vector<std::string> TakeMessages();

  // Sets every ring sample to `value`.
  static void FillRing(int16_t value);
  // Ring sample indexes whose value is not `value`, as [first, last] runs.
  static std::vector<std::pair<int, int>> RunsNotEqual(int16_t value);

  // Moves the virtual device to `bytes` and runs one tick.
  static void TickAt(uint32_t bytes);

  TempDir dir_;
  TempDir emptyDefault_;
  TempDir settings_;  // "quavsyn.ini" of the setters
  std::unique_ptr<ScopedWorkingDirectory> cwd_;
  std::unique_ptr<OfflineEngine> engine_;  // the virtual platform, and the engine stopped after
};
