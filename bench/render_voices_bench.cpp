// RenderVoices over one 40 ms tick with 32 voices: looped voices in a decay (the decibel curve
// runs every tick) with vibrato on half of them, and one-shot voices on the interpolating path.
#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

#include "bank/region.h"
#include "bank/sound_bank.h"
#include "platform/memory.h"
#include "synth/channel_state.h"
#include "synth/mix_buffer.h"
#include "synth/note_control.h"
#include "synth/voice_pool.h"
#include "synth/voice_renderer.h"

namespace {
constexpr int kFramesPerTick = 882;
constexpr uint32_t kSampleCount = 1 << 20;
constexpr uint32_t kSoundLength = 30000;

struct PoolSnapshot {
  Voice voices[kVoiceCount];
  int32_t active[kVoiceCount];
  uint16_t steps[kVoiceCount];
  int32_t counters[kVoiceCount];
  uint8_t firstHalf[kVoiceCount];
};

void Save(PoolSnapshot& s) {
  std::memcpy(s.voices, voices, sizeof voices);
  std::memcpy(s.active, voiceActive, sizeof voiceActive);
  std::memcpy(s.steps, voiceStep, sizeof voiceStep);
  std::memcpy(s.counters, lfoCounter, sizeof lfoCounter);
  std::memcpy(s.firstHalf, lfoFirstHalf, sizeof lfoFirstHalf);
}

void Restore(const PoolSnapshot& s) {
  std::memcpy(voices, s.voices, sizeof voices);
  std::memcpy(voiceActive, s.active, sizeof voiceActive);
  std::memcpy(voiceStep, s.steps, sizeof voiceStep);
  std::memcpy(lfoCounter, s.counters, sizeof lfoCounter);
  std::memcpy(lfoFirstHalf, s.firstHalf, sizeof lfoFirstHalf);
}

// One program of 8 Regions over a 1 Mi-sample block of noise-like samples; 32 notes on it.
void StartVoices(bool looped) {
  std::vector<Region> regions;
  for (int r = 0; r < 8; ++r) {
    Region g{};
    g.sampleStart = static_cast<uint32_t>(r) * 100000;
    g.rootKey = static_cast<uint8_t>(40 + 8 * r);
    g.fineTune = static_cast<int8_t>(r * 7 - 20);
    g.keyHigh = r == 7 ? 127 : static_cast<uint8_t>(43 + 8 * r);
    g.looped = looped;
    g.loopStart = 1000;
    g.loopEnd = kSoundLength;
    g.decayTicks = 30000;
    g.decayStep = -0.001f;
    g.releaseStep = -0.5f;
    g.lfoFlags = (r & 1) ? 2 : 0;
    g.lfoInterval = 3;
    g.lfoPitchStep = 2;
    regions.push_back(g);
  }
  soundBank.programMap = static_cast<uint8_t*>(AllocateZeroedBlock(kProgramMapBytes));
  std::memset(soundBank.programMap + 2, 0xFF, kProgramMapBytes - 2);  // only program 0
  soundBank.drumMap = static_cast<uint8_t*>(AllocateZeroedBlock(kDrumMapBytes));
  std::memset(soundBank.drumMap, 0xFF, kDrumMapBytes);
  soundBank.instrumentRegions =
      static_cast<uint8_t*>(AllocateZeroedBlock(regions.size() * kRegionBytes));
  for (size_t r = 0; r < regions.size(); ++r) {
    EncodeRegion(regions[r], soundBank.instrumentRegions + r * kRegionBytes);
  }
  soundBank.instrumentCount = static_cast<int32_t>(regions.size());
  soundBank.sampleMemory = static_cast<int16_t*>(
      AllocateZeroedBlock((kSampleCount + kSampleGuardSamples) * sizeof(int16_t)));
  soundBank.sampleCount = kSampleCount;
  uint32_t x = 12345;
  for (uint32_t i = 0; i < kSampleCount; ++i) {
    x = x * 1103515245u + 12345u;
    soundBank.sampleMemory[i] = static_cast<int16_t>(x >> 16);
  }
  mixBuffer = static_cast<int32_t*>(AllocateZeroedBlock(kMixBufferBytes));
  ResetChannels();
  ResetVoicePool();
  for (int n = 0; n < kVoiceCount; ++n) {
    // Melodic channels only; with the fine tunes no step is unity.
    NoteOn(static_cast<uint8_t>(n % 8), static_cast<uint8_t>(42 + 2 * n), 100);
  }
}

void ReleaseAll() {
  for (void* block :
       {static_cast<void*>(soundBank.programMap), static_cast<void*>(soundBank.drumMap),
        static_cast<void*>(soundBank.instrumentRegions), static_cast<void*>(soundBank.sampleMemory),
        static_cast<void*>(mixBuffer)}) {
    ReleaseBlock(block);
  }
  soundBank = SoundBank{};
  mixBuffer = nullptr;
  ResetVoicePool();
}

// state.range(0) selects the kernel: 0 the fallback, 1 AVX2.
void RenderTick(benchmark::State& state, bool looped) {
  const auto kernel = state.range(0) == 0 ? RenderKernel::kFallback : RenderKernel::kAvx2;
  if (!SelectRenderKernel(kernel)) {
    state.SkipWithError("the processor lacks this kernel");
    return;
  }
  StartVoices(looped);
  if (ActiveVoiceCount() != kVoiceCount) state.SkipWithError("voices did not start");
  PoolSnapshot start;
  Save(start);
  for (auto _ : state) {
    Restore(start);  // every call renders the same tick; a 3 KB copy
    RenderVoices(kFramesPerTick);
    benchmark::DoNotOptimize(mixBuffer[0]);
    benchmark::ClobberMemory();
  }
  state.counters["voice_frame"] = benchmark::Counter(
      kVoiceCount * kFramesPerTick,
      benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
  ReleaseAll();
}

void BM_RenderLoopedEnveloped(benchmark::State& state) {
  RenderTick(state, true);
}
void BM_RenderOneShotInterpolating(benchmark::State& state) {
  RenderTick(state, false);
}
}  // namespace

BENCHMARK(BM_RenderLoopedEnveloped)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_RenderOneShotInterpolating)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

BENCHMARK_MAIN();
