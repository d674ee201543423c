// RenderVoices over one 40 ms tick with 32 voices: looped voices in a decay (the decibel curve
// runs every tick) with vibrato on half of them, on a long loop or on short ones (123 samples,
// the default bank's median, read on past their wraps), and one-shot voices on the
// interpolating path.
#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

#include "bank/region.h"
#include "bank/sound_bank.h"
#include "engine/engine_state.h"
#include "engine/exported_engine.h"
#include "platform/memory.h"
#include "support/voice_pool_snapshot.h"
#include "synth/channel_state.h"
#include "synth/note_control.h"
#include "synth/voice_pool.h"
#include "synth/voice_renderer.h"
#include "units.h"

namespace {
constexpr int kFramesPerTick = 882;
constexpr uint32_t kSampleCount = 1 << 20;
constexpr uint32_t kSoundLength = 30000;

SoundBank bank;
int32_t* mix = nullptr;

enum class Sound { kOneShot, kLongLoop, kShortLoop };
constexpr uint32_t kLoopStart = 1000;
constexpr uint32_t kShortLoopSamples = 123;

// One program of 8 Regions over a 1 Mi-sample block of noise-like samples; 32 notes on it.
void StartVoices(Sound sound) {
  const bool looped = sound != Sound::kOneShot;
  std::vector<Region> regions;
  for (int r = 0; r < 8; ++r) {
    Region g{};
    g.sampleStart = static_cast<uint32_t>(r) * 100000;
    g.rootKey = static_cast<uint8_t>(40 + 8 * r);
    g.fineTune = static_cast<int8_t>(r * 7 - 20);
    g.keyHigh = r == 7 ? 127 : static_cast<uint8_t>(43 + 8 * r);
    g.looped = looped;
    g.loopStart = kLoopStart;
    g.loopEnd = sound == Sound::kShortLoop ? kLoopStart + kShortLoopSamples - 1 : kSoundLength;
    g.decayTicks = 30000;
    g.decayStep = -0.001f;
    g.releaseStep = -0.5f;
    g.lfoFlags = (r & 1) ? 2 : 0;
    g.lfoInterval = 3;
    g.lfoPitchStep = 2;
    regions.push_back(g);
  }
  bank.table.programMap = static_cast<uint8_t*>(AllocateZeroedBlock(kProgramMapBytes));
  std::memset(bank.table.programMap + 2, 0xFF, kProgramMapBytes - 2);  // only program 0
  bank.table.drumMap = static_cast<uint8_t*>(AllocateZeroedBlock(kDrumMapBytes));
  std::memset(bank.table.drumMap, 0xFF, kDrumMapBytes);
  bank.table.instrumentRegions =
      static_cast<uint8_t*>(AllocateZeroedBlock(regions.size() * kRegionBytes));
  for (size_t r = 0; r < regions.size(); ++r) {
    EncodeRegion(regions[r], bank.table.instrumentRegions + r * kRegionBytes);
  }
  bank.table.instrumentCount = static_cast<int32_t>(regions.size());
  bank.samples.sampleMemory = static_cast<int16_t*>(
      AllocateZeroedBlock((kSampleCount + kSampleGuardSamples) * sizeof(int16_t)));
  bank.samples.sampleCount = kSampleCount;
  uint32_t x = 12345;
  for (uint32_t i = 0; i < kSampleCount; ++i) {
    x = x * 1103515245u + 12345u;
    bank.samples.sampleMemory[i] = static_cast<int16_t>(x >> 16);
  }
  // As imported banks have their loops: the sample before the loop repeats its last.
  for (const Region& g : regions) {
    bank.samples.sampleMemory[g.sampleStart + g.loopStart - 1] =
        bank.samples.sampleMemory[g.sampleStart + g.loopEnd];
  }
  mix = static_cast<int32_t*>(AllocateZeroedBlock(kMixBufferBytes));
  ResetChannels(ExportedSynth().channels);
  ResetVoicePool(ExportedSynth());
  for (int n = 0; n < kVoiceCount; ++n) {
    // Melodic channels only; with the fine tunes no step is unity.
    NoteOn(ExportedSynth(), static_cast<uint8_t>(n % 8), static_cast<uint8_t>(42 + 2 * n), 100,
           bank);
  }
}

void ReleaseAll() {
  ReleaseBankTable(*ExportedEngine().services, bank.table);
  ReleaseBankSamples(*ExportedEngine().services, bank.samples);
  ReleaseBlock(mix);
  bank = SoundBank{};
  mix = nullptr;
  ResetVoicePool(ExportedSynth());
}

// state.range(0) selects the kernel: 0 the fallback, 1 AVX2, 2 AVX-512.
void RenderTick(benchmark::State& state, Sound sound) {
  const auto kernel = static_cast<RenderKernel>(state.range(0));
  if (!SelectRenderKernel(kernel)) {
    state.SkipWithError("the processor lacks this kernel");
    return;
  }
  StartVoices(sound);
  // Short loops are played into first, so that the tick wraps in them.
  for (int call = 0; sound == Sound::kShortLoop && call < 4; ++call)
    RenderVoices(ExportedSynth(), *ExportedEngine().services, kFramesPerTick,
                 bank.samples.sampleMemory, mix, false);
  if (ActiveVoiceCount(ExportedEngine()) != kVoiceCount)
    state.SkipWithError("voices did not start");
  static VoicePool start;
  SaveVoicePool(&start);
  for (auto _ : state) {
    RestoreVoicePool(start);  // every call renders the same tick; a 4 KB copy
    RenderVoices(ExportedSynth(), *ExportedEngine().services, kFramesPerTick,
                 bank.samples.sampleMemory, mix, false);
    benchmark::DoNotOptimize(mix[0]);
    benchmark::ClobberMemory();
  }
  state.counters["voice_frame"] = benchmark::Counter(
      kVoiceCount * kFramesPerTick,
      benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
  ReleaseAll();
}

void BM_RenderLoopedEnveloped(benchmark::State& state) {
  RenderTick(state, Sound::kLongLoop);
}
void BM_RenderShortLoopsEnveloped(benchmark::State& state) {
  RenderTick(state, Sound::kShortLoop);
}
void BM_RenderOneShotInterpolating(benchmark::State& state) {
  RenderTick(state, Sound::kOneShot);
}
}  // namespace

BENCHMARK(BM_RenderLoopedEnveloped)->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_RenderShortLoopsEnveloped)->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_RenderOneShotInterpolating)->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMicrosecond);

BENCHMARK_MAIN();
