// The tick's cost in the 32-bit build, set up as the Linux tick benchmark (bench/tick_bench.cpp)
// so the two figures compare: 32 voices on the interpolating path, the echo on, one
// TimerCallBack rendering 882 frames (40 ms) on the virtual device, timed on the host's clock.
// It prints the figure and fails only when a tick would not fit its own period.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <vector>

#include "engine/engine_state.h"
#include "engine/exported_engine.h"
#include "host/offline_engine.h"
#include "mix/mixer_settings.h"
#include "platform/virtual.h"
#include "quavelox.h"
#include "support/fixture_bank.h"
#include "support/temp_dir.h"
#include "synth/voice_pool.h"

namespace {

constexpr uint32_t kTickFrames = 882;

TEST(TickCost, ThirtyTwoVoicesFitWellInsideTheTickPeriod) {
  TempDir dir;
  RampLoopBank().WriteTo(dir.path());
  ExportedSettings().reverbGain.store(0.5f);
  ExportedSettings().reverbDelay.store(1200);
  OfflineEngine engine;
  std::string error;
  ASSERT_TRUE(engine.LoadBank(dir.path(), &error)) << error;
  engine.Start();
  for (uint32_t n = 0; n < 32; ++n)  // eight channels, none at the root key
    MidiMessage(0x90 | (n % 8) | (61 + n) << 8 | 100 << 16);
  ASSERT_EQ(ActiveVoiceCount(ExportedEngine()), kVoiceCount);

  constexpr int kTicks = 2000;
  uint32_t bytes = 0;
  std::chrono::steady_clock::duration ticking{};
  for (int i = 0; i < kTicks; ++i) {
    bytes += kTickFrames * 4;
    SetVirtualWaveOutByteCount(bytes);
    const auto start = std::chrono::steady_clock::now();
    TimerCallBack(0, 0, 0, 0, 0);
    ticking += std::chrono::steady_clock::now() - start;
  }
  EXPECT_EQ(ActiveVoiceCount(ExportedEngine()), kVoiceCount)
      << "voices ended, so less was measured";
  ExportedSettings().reverbGain.store(0.0f);
  ExportedSettings().reverbDelay.store(0);
  const double perTickUs = std::chrono::duration<double, std::micro>(ticking).count() / kTicks;
  std::printf(
      "tick cost: %.1f us per tick of %u frames with 32 voices (%.2f%% of a 40 ms period)\n",
      perTickUs, kTickFrames, perTickUs / 40000 * 100);
  EXPECT_LT(perTickUs, 40000.0);
}

}  // namespace
