// MasterMix over the largest tick, 2205 frames (4410 samples), with a loud varied MixBuffer so
// clipping and the echo recursion both take part, on the fallback and the AVX2 kernel. Reports
// ns per sample.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "engine/exported_engine.h"
#include "mix/echo_line.h"
#include "mix/master_mix.h"
#include "mix/mixer_settings.h"
#include "units.h"

namespace {

// state.range(0) selects the kernel: 0 the fallback, 1 AVX2.
void RunMasterMix(benchmark::State& state, float gain, uint16_t delay) {
  if (!SelectMixKernel(state.range(0) == 0 ? MixKernel::kFallback : MixKernel::kAvx2)) {
    state.SkipWithError("the processor lacks this kernel");
    return;
  }
  std::vector<int32_t> mix(kMixBufferEntries);
  std::vector<int16_t> input(kEchoSamples), output(kEchoSamples), ring(kRingSamples);
  uint32_t x = 12345;
  for (int32_t& entry : mix) {
    x = x * 1664525u + 1013904223u;  // a fixed pseudo-random signal up to about 1.5 x full scale
    entry = static_cast<int32_t>(x) / 170;
  }
  EchoLine echo{input.data(), output.data(), 0};
  ExportedSettings().masterVolume = 0.8f;
  ExportedSettings().reverbGain = gain;
  ExportedSettings().reverbDelay = delay;
  ExportedSettings().reverbMute = 0;

  uint16_t start = 0;
  for (auto _ : state) {
    MasterMix(ExportedSettings(), kMixBufferFrames, mix.data(), echo, ring.data(), start);
    benchmark::DoNotOptimize(ring.data());
    benchmark::ClobberMemory();
    start = static_cast<uint16_t>((start + kMixBufferEntries) % kRingSamples);
  }
  state.SetItemsProcessed(state.iterations() * kMixBufferEntries);
  state.counters["ns_per_sample"] =
      benchmark::Counter(kMixBufferEntries, benchmark::Counter::kIsIterationInvariantRate |
                                                benchmark::Counter::kInvert);
}

// Echo path; the second argument is the delay in samples: 0, 22 and 441 are what 0, 1 and 20 ms
// store, 2000 the longest.
void BM_MasterMixEcho(benchmark::State& state) {
  RunMasterMix(state, 0.5f, static_cast<uint16_t>(state.range(1)));
}
void BM_MasterMixDirect(benchmark::State& state) {
  RunMasterMix(state, 0.0f, 441);
}

BENCHMARK(BM_MasterMixEcho)
    ->ArgsProduct({{0, 1}, {441, 22, 0, 2000}})
    ->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_MasterMixDirect)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
