// The engine test environment: virtual platform, fixture bank, clean state around each test.
#include "engine_test_env.h"
#include "engine/exported_engine.h"

#include <cmath>

#include "mix/mixer_settings.h"
#include "platform/clock.h"
#include "platform/files.h"
#include "platform/notices.h"
#include "platform/profile.h"
#include "platform/timer.h"
#include "platform/virtual.h"
#include "quavelox.h"
#include "support/loaded_blocks.h"
#include "support/settings_sandbox.h"

// The lock is held until the return value has been copied. The mutex is not recursive, so a caller
// must not already hold it.
RunState CurrentRunState() {
  std::lock_guard<std::mutex> lock(ExportedEngine().lifecycleMutex);
  return ExportedEngine().lifecycle.runState;
}

void EngineTest::SetUp() {
  // The stop comes first so that no tick is still running when the blocks are released.
  StopMidi();
  ReleaseLoadedBlocks();
  ExportedEngine().tick.output = {};  // as at load, whatever the previous test left
  cwd_ = std::make_unique<ScopedWorkingDirectory>(dir_.path());
  SetDefaultBankDirectory(emptyDefault_.path().c_str());
  SetSettingsDirectory(settings_.path().c_str());
  engine_ = std::make_unique<OfflineEngine>();
  ExportedSettings().masterVolume.store(1.0f);
  ExportedSettings().reverbGain.store(0.0f);
  ExportedSettings().reverbDelay.store(0);
  ExportedSettings().volumeMute.store(0);
  ExportedSettings().reverbMute.store(0);
  // Recording starts after the engine is built, and the clear leaves each test an empty list.
  RecordNotices(true);
  ClearRecordedNotices();
}

void EngineTest::TearDown() {
  engine_.reset();
  FailAllocationAfter(-1);
  RecordNotices(false);
  ClearRecordedNotices();
  // A test may have raised the minimum, to 50 for example, which would lengthen the tick period of
  // the next one.
  SetVirtualTimerMinPeriod(1);
  SetDefaultBankDirectory(nullptr);
  SetSettingsDirectory(SandboxDirectory().c_str());
  // Leaves dir_ while it still exists, since the TempDir members are destroyed only after
  // TearDown.
  cwd_.reset();
}

bool EngineTest::Load(const FixtureBank& bank) {
  bank.WriteTo(dir_.path());
  std::string error;
  return engine_->LoadBank("", &error);
}

std::vector<std::string> EngineTest::TakeMessages() {
  std::vector<std::string> out;
  for (const RecordedMessageBox& m : RecordedMessageBoxes())
    out.push_back(m.caption + ": " + m.text);
  ClearRecordedNotices();
  return out;
}

void EngineTest::FillRing(int16_t value) {
  for (uint32_t i = 0; i < kRingSamples; ++i)
    ExportedBlocks().ring[i] = value;
}

// Neighbouring indexes extend the last run and a gap opens a new one: samples 0 5 5 0 7 against 0
// give [1, 2] and [4, 4]. A written sample that happens to equal the value counts as untouched.
std::vector<std::pair<int, int>> EngineTest::RunsNotEqual(int16_t value) {
  std::vector<std::pair<int, int>> runs;
  for (int i = 0; i < static_cast<int>(kRingSamples); ++i) {
    if (ExportedBlocks().ring[i] == value) continue;
    if (!runs.empty() && runs.back().second == i - 1) {
      runs.back().second = i;
    } else {
      runs.push_back({i, i});
    }
  }
  return runs;
}

// The count is a total, not a step: 4000 and then 6000 makes the second tick cover samples 2000 to
// 2999, at two bytes each. It must be set before the callback, which runs here on the calling
// thread.
void EngineTest::TickAt(uint32_t bytes) {
  SetVirtualWaveOutByteCount(bytes);
  TimerCallBack(0, 0, 0, 0, 0);
}
