// The kernel phase of one 40 ms tick (882 frames, 32 voices) through the plane kernels, without
// the envelope (the block plans are made once): looped voices whose gains fall every block (a
// decay) with vibrato on half of them; the same with loops of 64 to 600 samples; looped voices
// at constant gains and steps (a sustain); one-shot voices; one-shot voices above two samples a
// frame. One call per voice and run between loop wraps, into planes that are cleared first and
// interleaved into the MixBuffer last, all timed. Arg 0 is the fallback kernel (SSE2 here),
// 1 AVX2.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <vector>

#include "synth/plane_kernels.h"
#include "units.h"

namespace {
constexpr uint32_t kFrames = 882;
constexpr int kVoices = 32;
constexpr uint32_t kBlocks = (kFrames + kEnvelopeTickFrames - 1) / kEnvelopeTickFrames;
constexpr uint32_t kSampleCount = 1 << 20;
constexpr uint32_t kGuardSamples = 65;  // SampleMemory's zero tail

enum class Scene { kLoopedDecay, kShortLoops, kSustain, kOneShot, kHighOneShot };

struct BenchVoice {
  uint64_t position, loopEnd, loopLength;
  VoiceBlockPlan plan[kBlocks];
};

struct Setup {
  std::vector<int16_t> samples;
  BenchVoice voices[kVoices];
  bool looped;
};

// 32 notes over 8 regions of a noise-like sample, as render_voices_bench plays them: keys
// 42, 44, ... 104, each region 8 keys wide with its root at the bottom and a fine tune of
// 7 r - 20 cents, so the steps run from about 0.8 to 1.6 samples a frame and none is unity.
Setup MakeSetup(Scene scene) {
  Setup s;
  s.samples.assign(kSampleCount + kGuardSamples, 0);
  uint32_t x = 12345;
  for (uint32_t i = 0; i < kSampleCount; ++i) {
    x = x * 1103515245u + 12345u;
    s.samples[i] = static_cast<int16_t>(x >> 16);
  }
  s.looped = scene != Scene::kOneShot && scene != Scene::kHighOneShot;
  for (int n = 0; n < kVoices; ++n) {
    const int key = 42 + 2 * n;
    const int r = std::min(7, std::max(0, (key - 36) / 8));
    const double cents = 100.0 * (key - (40 + 8 * r)) + (7 * r - 20);
    // Twenty semitones higher for the one-shots above two samples a frame.
    const double high = scene == Scene::kHighOneShot ? 2000.0 : 0.0;
    const auto step =
        static_cast<uint32_t>(std::lround(1024.0 * std::exp2((cents + high) / 1200.0)));
    const uint64_t start = static_cast<uint64_t>(r) * 100000 + 1000;
    BenchVoice& v = s.voices[n];
    v.position = PositionOfSample(start + static_cast<uint64_t>(n) * 131 % 20000) + n * 389 % 1024;
    if (scene == Scene::kShortLoops) {
      v.loopLength = PositionOfSample(64 + 17 * n);
      v.loopEnd = v.position + v.loopLength / 2;
    } else {
      v.loopEnd = PositionOfSample(start + 29000);
      v.loopLength = PositionOfSample(29000);
    }
    // Effective gains of a voice near 0 dB (gain >> 1), one lower every block on looped voices;
    // vibrato raises every third block's step by 2 on odd voices.
    const int32_t left = 30 + 3 * n, right = 127 - 3 * n;
    for (uint32_t b = 0; b < kBlocks; ++b) {
      const bool changes = s.looped && scene != Scene::kSustain;
      const int32_t fall = changes ? static_cast<int32_t>(b) : 0;
      const uint32_t vibrato = changes && (n & 1) ? 2 * (b / 3) : 0;
      v.plan[b] = {step + vibrato, std::max(0, left - fall), std::max(0, right - fall)};
    }
  }
  return s;
}

uint64_t WrapIntoLoop(uint64_t position, uint64_t loopEnd, uint64_t loopLength) {
  while (position > loopEnd)
    position -= loopLength;
  return position;
}

template <class Kernel>
inline void Render(const Setup& s, MixPlanes& planes, int32_t* mix, uint64_t* positions) {
  ClearPlanes(planes, kFrames);
  const int16_t* samples = s.samples.data();
  for (int n = 0; n < kVoices; ++n) {
    const BenchVoice& v = s.voices[n];
    if (!s.looped) {
      const VoiceBlockPlan& p = v.plan[0];
      const uint64_t sample = SampleIndex(v.position);
      positions[n] = PositionOfSample(sample) +
                     Kernel::AddSpan(samples + sample, static_cast<uint32_t>(Fraction(v.position)),
                                     p.step, p.left, p.right, planes.left, planes.right, kFrames);
      continue;
    }
    positions[n] = AddLoopedFrames<Kernel>(
        samples, v.position, v.loopEnd, v.plan, kFrames, planes,
        [&](uint64_t p) { return WrapIntoLoop(p, v.loopEnd, v.loopLength); });
  }
  Kernel::Store(planes, mix, kFrames);
}

struct Buffers {
  std::unique_ptr<MixPlanes> planes = std::make_unique<MixPlanes>();
  std::vector<int32_t> mix = std::vector<int32_t>(kMixBufferEntries);
  uint64_t positions[kVoices];
};

void Scalar(const Setup& s, Buffers& b) {
  Render<ScalarPlaneKernel>(s, *b.planes, b.mix.data(), b.positions);
}
void Fallback(const Setup& s, Buffers& b) {
  Render<FallbackPlaneKernel>(s, *b.planes, b.mix.data(), b.positions);
}
QUAVELOX_TARGET_AVX2 __attribute__((flatten)) void Avx2(const Setup& s, Buffers& b) {
  Render<Avx2PlaneKernel>(s, *b.planes, b.mix.data(), b.positions);
}

bool HasAvx2() {
  __builtin_cpu_init();
  return __builtin_cpu_supports("avx2");
}

// state.range(0): 0 the fallback kernel, 1 AVX2. Before timing, the kernel must give the scalar
// kernel's MixBuffer and positions.
void RenderTick(benchmark::State& state, Scene scene) {
  const bool avx2 = state.range(0) == 1;
  if (avx2 && !HasAvx2()) {
    state.SkipWithError("the processor lacks AVX2");
    return;
  }
  const Setup setup = MakeSetup(scene);
  auto render = avx2 ? Avx2 : Fallback;
  Buffers plain, fast;
  Scalar(setup, plain);
  render(setup, fast);
  if (plain.mix != fast.mix ||
      !std::equal(plain.positions, plain.positions + kVoices, fast.positions)) {
    state.SkipWithError("the kernel differs from the scalar one");
    return;
  }
  Buffers b;
  for (auto _ : state) {
    render(setup, b);
    benchmark::DoNotOptimize(b.mix.data());
    benchmark::ClobberMemory();
  }
  state.counters["voice_frame"] =
      benchmark::Counter(kVoices * kFrames, benchmark::Counter::kIsIterationInvariantRate |
                                                benchmark::Counter::kInvert);
}

void BM_LoopedDecay(benchmark::State& state) {
  RenderTick(state, Scene::kLoopedDecay);
}
void BM_ShortLoops(benchmark::State& state) {
  RenderTick(state, Scene::kShortLoops);
}
void BM_Sustain(benchmark::State& state) {
  RenderTick(state, Scene::kSustain);
}
void BM_OneShot(benchmark::State& state) {
  RenderTick(state, Scene::kOneShot);
}
void BM_HighOneShot(benchmark::State& state) {
  RenderTick(state, Scene::kHighOneShot);
}

// The fallback and AVX2; with a minimum over the repetitions next to their median, as this
// machine is shared.
void Args(benchmark::internal::Benchmark* b) {
  b->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);
  b->ComputeStatistics(
      "min", [](const std::vector<double>& v) { return *std::min_element(v.begin(), v.end()); });
}
}  // namespace

BENCHMARK(BM_LoopedDecay)->Apply(Args);
BENCHMARK(BM_ShortLoops)->Apply(Args);
BENCHMARK(BM_Sustain)->Apply(Args);
BENCHMARK(BM_OneShot)->Apply(Args);
BENCHMARK(BM_HighOneShot)->Apply(Args);

BENCHMARK_MAIN();
