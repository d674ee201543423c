// The tick's cost in the 32-bit build: 32 held voices on the virtual device, one 40 ms tick's
// worth of frames (882) at a time, timed on the host's clock. It prints the figure and fails
// only when a tick would not fit its own period.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <vector>

#include "host/offline_engine.h"
#include "quavelox.h"
#include "support/fixture_bank.h"
#include "support/temp_dir.h"

namespace {

TEST(TickCost, ThirtyTwoVoicesFitWellInsideTheTickPeriod) {
  TempDir dir;
  SineBank().WriteTo(dir.path());
  OfflineEngine engine;
  std::string error;
  ASSERT_TRUE(engine.LoadBank(dir.path(), &error)) << error;
  engine.Start();
  for (uint32_t key = 40; key < 72; ++key)
    MidiMessage(0x90u | key << 8 | 100u << 16);  // keys off the root: interpolated steps

  constexpr uint32_t kFrames = 882;  // one 40 ms tick
  constexpr int kTicks = 400;
  std::vector<int16_t> played(2 * kFrames);
  double loudest = 0;
  const auto begin = std::chrono::steady_clock::now();
  for (int i = 0; i < kTicks; ++i) {
    engine.Play(kFrames, played.data());
    for (int16_t s : played)
      loudest = std::max(loudest, std::abs(double(s)));
  }
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
  const double perTickMs = 1000 * seconds / kTicks;
  std::printf(
      "tick cost: %.3f ms per tick of %u frames with 32 voices (%.1f%% of a 40 ms period)\n",
      perTickMs, kFrames, perTickMs / 40 * 100);
  EXPECT_GT(loudest, 1000) << "the voices did not sound, so nothing was measured";
  EXPECT_LT(perTickMs, 40.0);
}

}  // namespace
