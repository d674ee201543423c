// The tick at its 40 ms period with 32 voices sounding: one TimerCallBack rendering 882
// frames on the interpolating path, through the master stage with the echo on.
//
//   build/bin/tick_bench --benchmark_repetitions=10 --benchmark_report_aggregates_only=true
// "core%" is the share of one core the tick takes at one tick per 40 ms.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <chrono>
#include <filesystem>
#include <string>

#include "engine/engine_state.h"
#include "engine/exported_engine.h"
#include "host/offline_engine.h"
#include "mix/mixer_settings.h"
#include "platform/virtual.h"
#include "quavelox.h"
#include "support/fixture_bank.h"
#include "synth/voice_pool.h"

namespace {

constexpr uint32_t kTickFrames = 882;  // 40 ms at 22050 Hz
constexpr double kTickSeconds = 0.040;

void BM_TickAt40msWith32Voices(benchmark::State& state) {
  std::string dir = (std::filesystem::temp_directory_path() / "quavelox-bench-XXXXXX").string();
  if (!mkdtemp(dir.data())) {
    state.SkipWithError("no temporary directory");
    return;
  }
  RampLoopBank().WriteTo(dir);
  SetSettingsDirectory(dir.c_str());
  ExportedSettings().reverbGain.store(0.5f);
  ExportedSettings().reverbDelay.store(1200);
  std::string error;
  OfflineEngine engine;
  if (!engine.LoadBank(dir, &error)) {
    state.SkipWithError(error.c_str());
    return;
  }
  engine.Start();
  // 32 notes on eight channels, none at the root key.
  for (uint32_t n = 0; n < 32; ++n) {
    MidiMessage(0x90 | (n % 8) | (61 + n) << 8 | 100 << 16);
  }
  if (ActiveVoiceCount(ExportedEngine()) != kVoiceCount)
    state.SkipWithError("not all 32 voices sound");

  uint32_t bytes = 0;
  std::chrono::steady_clock::duration ticking{};
  for (auto _ : state) {
    bytes += kTickFrames * 4;
    SetVirtualWaveOutByteCount(bytes);
    auto start = std::chrono::steady_clock::now();
    TimerCallBack(0, 0, 0, 0, 0);
    ticking += std::chrono::steady_clock::now() - start;
  }
  if (ActiveVoiceCount(ExportedEngine()) != kVoiceCount)
    state.SkipWithError("voices ended during the run");
  // Wall time per tick over the 40 ms period, in percent.
  double secondsPerTick = std::chrono::duration<double>(ticking).count() / state.iterations();
  state.counters["core%"] = secondsPerTick / kTickSeconds * 100.0;
  std::filesystem::remove_all(dir);
}
BENCHMARK(BM_TickAt40msWith32Voices)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
