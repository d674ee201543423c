// Setters and getters on host threads while ticks run the master stage under the engine mutex:
// clean under ThreadSanitizer, no setter write lost from the settings file, and the tick never
// sees a delay beyond the echo line.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "engine/engine_state.h"
#include "engine/exported_engine.h"
#include "mix/master_mix.h"
#include "mix/mixer_settings.h"
#include "mix_fixture.h"
#include "quavelox.h"
#include "support/settings_sandbox.h"

namespace {

using MixConcurrency = MixBlocks;

TEST_F(MixConcurrency, SettersRaceTicksWithoutLosingEntries) {
  TempDir dir;
  ScopedSettingsDirectory into(dir.path());
  dir.Write(kSettingsFileName, std::string("[Volume]\n\n[Reverb]\n"));
  for (uint32_t k = 0; k < kMixBufferEntries; ++k)
    mix[k] = (static_cast<int32_t>(k % 200) - 100) * 40000;

  std::atomic<bool> stop{false};
  std::atomic<int> ticks{0};
  std::atomic<uint16_t> largestDelay{0};
  std::thread tick([&] {
    uint16_t start = 0;
    while (!stop.load()) {
      {
        std::lock_guard<std::mutex> lock(ExportedEngine().engineMutex);
        Mix(kMixBufferFrames, start);
      }
      const uint16_t delay = ExportedSettings().reverbDelay.load();
      if (delay > largestDelay.load()) largestDelay = delay;
      start = static_cast<uint16_t>((start + kMixBufferEntries) % kRingSamples);
      ++ticks;
    }
  });

  constexpr int kRounds = 60;
  std::thread volumeHost([&] {
    for (int i = 0; i <= kRounds; ++i) {
      SetVolume(static_cast<float>(i) / kRounds);
      MuteVolume(i);
      EXPECT_LE(GetVolume(), 1.0f);
    }
  });
  std::thread reverbHost([&] {
    for (int i = 0; i <= kRounds; ++i) {
      SetReverbGain(static_cast<float>(kRounds - i) / (2 * kRounds) + 0.25f);
      SetReverbTime(i * 50);  // up to 3000 ms, stored as 2000 samples
      MuteReverb(i % 3);
      EXPECT_LE(GetReverbTime(), 90);
    }
  });
  volumeHost.join();
  reverbHost.join();
  while (ticks.load() < 3)
    std::this_thread::yield();
  stop = true;
  tick.join();

  EXPECT_LE(largestDelay.load(), kMaxReverbDelay);
  EXPECT_LT(echo.echoIndex, kEchoSamples);
  EXPECT_EQ(dir.Read(kSettingsFileName),
            "[Volume]\nVolume=100\nMute=60\n\n[Reverb]\nGain=25\nDelay=3000\nMute=0\n");
}

}  // namespace
