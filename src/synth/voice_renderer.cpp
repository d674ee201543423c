// The voice renderer: one-shot and enveloped voices into the mix planes, then the MixBuffer.
//
// Under engineMutex nothing else touches a voice during a call, so a voice's step and gains
// are constant between envelope ticks and are planned per 32-frame block; the kernels give the
// same output as reading them anew at every frame.
#include "synth/voice_renderer.h"

#include <algorithm>
#include <atomic>
#include <cstring>

#include "platform/services.h"
#include "synth/envelope.h"
#include "synth/level_curve_batch.h"
#include "synth/loop_tiles.h"
#include "synth/modulation.h"
#include "synth/plane_kernels.h"
#include "synth/plane_kernels_avx512.h"
#include "synth/synth_state.h"
#include "units.h"

namespace {
constexpr uint32_t kLongCallFrames = 1000;
constexpr uint32_t kLongCallBudgetMs = 25;
constexpr uint32_t kShortCallBudgetMs = 30;
// A loop at least this long (64 samples) is longer than any 16-bit step.
constexpr uint64_t kLongLoopLength = PositionOfSample(64);

// Frames a one-shot voice renders before its position passes loopEnd, at most `limit`.
inline uint32_t FramesBeforeEnd(uint64_t position, uint64_t loopEnd, uint32_t step, uint32_t limit,
                                bool* ends) {
  *ends = false;
  if (position > loopEnd) {  // only the frame at the current position is left
    *ends = limit > 0;
    return std::min<uint32_t>(1, limit);
  }
  if (step == 0) return limit;
  uint64_t frames = (loopEnd - position) / step + 1;
  if (frames > limit) return limit;
  *ends = true;
  return static_cast<uint32_t>(frames);
}

// A one-shot voice: one span at its step and gains, up to its end. At step 1024 nothing is
// interpolated and the fraction is carried along.
template <class Render>
void RenderOneShot(Synth& synth, Voice& v, uint32_t frameCount, const int16_t* samples) {
  using Kernel = typename Render::Kernel;
  MixPlanes& planes = synth.planes;
  const uint32_t step = v.step;
  bool ends;
  const uint32_t frames = FramesBeforeEnd(v.position, v.loopEnd, step, frameCount, &ends);
  const uint64_t sample = SampleIndex(v.position);
  if (step == kUnityStep) {
    Kernel::AddUnity(samples + sample, v.gainLeft, v.gainRight, planes.left, planes.right, frames);
    v.position += PositionOfSample(frames);
  } else {
    v.position = PositionOfSample(sample) +
                 Kernel::AddSpan(samples + sample, static_cast<uint32_t>(Fraction(v.position)),
                                 step, v.gainLeft, v.gainRight, planes.left, planes.right, frames);
  }
  if (ends) EndVoice(v);
}

// How a looped voice's position returns into its loop.
enum class LoopKind {
  kLong,  // one subtraction always lands inside the loop
  // Shorter than a step can be: subtract until inside, which matches the single subtraction
  // whenever the step is not longer than the loop and keeps the position in the loop when it is.
  kShort,
  // The loop starts at SampleMemory's first sample, so a wrap can land up to 1023/1024 sample
  // before it: the position is kept signed and the missing sample before the block reads as 0.
  kFromMemoryStart,
};

LoopKind LoopKindOf(const Voice& v) {
  if (v.loopLength > v.loopEnd) return LoopKind::kFromMemoryStart;
  return v.loopLength >= kLongLoopLength ? LoopKind::kLong : LoopKind::kShort;
}

template <LoopKind kKind>
inline uint64_t WrapIntoLoop(uint64_t position, uint64_t loopEnd, uint64_t loopLength) {
  if constexpr (kKind == LoopKind::kLong) {
    return position - loopLength;
  } else if constexpr (kKind == LoopKind::kShort) {
    while (position > loopEnd)
      position -= loopLength;
    return position;
  } else {
    int64_t signedPosition = static_cast<int64_t>(position);
    while (signedPosition > static_cast<int64_t>(loopEnd)) {
      signedPosition -= static_cast<int64_t>(loopLength);
    }
    return static_cast<uint64_t>(signedPosition);
  }
}

// A looped voice's call that passes loopEnd, as one straight run through the voice's tile of its
// loop; false, with nothing done, when the loop has no tile or the run would not fit in one.
template <class Kernel>
bool AddTiledRun(Synth& synth, int i, const int16_t* samples, const VoiceBlockPlan* plan,
                 uint32_t frames, uint64_t advance) {
  Voice& v = synth.pool.voices[i];
  if (Fraction(v.loopEnd) != 0 || Fraction(v.loopLength) != 0 || v.loopLength > v.loopEnd) {
    return false;
  }
  const uint64_t period = SampleIndex(v.loopLength);
  const uint64_t first = SampleIndex(v.loopEnd) - period;  // the sample before the loop's first
  const uint64_t sample = SampleIndex(v.position);
  if (v.position > v.loopEnd || sample < first) return false;
  const uint64_t into = sample - first;
  // The kernel reads up to 8 samples past the last frame's.
  const uint64_t need = into + SampleIndex(Fraction(v.position) + advance) + 9;
  if (need > kLoopTileSamples) return false;
  const int16_t* tile = LoopTileFor(synth.tiles, i, samples, first, static_cast<uint32_t>(period),
                                    static_cast<uint32_t>(need));
  if (!tile) return false;
  const uint64_t end =
      PositionOfSample(sample) + AddPlannedRun<Kernel>(tile + into,
                                                       static_cast<uint32_t>(Fraction(v.position)),
                                                       plan, 0, frames, synth.planes);
  // Where the wraps after each frame would have left it: one loop length at a time until
  // not past loopEnd.
  v.position = end <= v.loopEnd
                   ? end
                   : end - (end - v.loopEnd + v.loopLength - 1) / v.loopLength * v.loopLength;
  return true;
}

inline int32_t EffectiveGain(int16_t level, uint8_t gain) {
  return (static_cast<int32_t>(level) * gain) >> kEnvelopeLevelShift;
}

// Looped voice: envelope and modulation after every 32nd frame of the call.
//
// The envelope and the oscillator never read the audio or the position, so the call's ticks
// are run first, in order, recording what each block plays with; then the whole call goes
// through the kernel in one run, over the voice's loop tile where it has one, else in one run
// per stretch between loop wraps. The envelope's ticks are taken in stretches (a steady sustain
// at once, a decibel run's levels converted together), and modulation, which never reads the
// envelope, follows each stretch tick by tick.
template <LoopKind kKind, class Render>
void RenderEnveloped(Synth& synth, int i, uint32_t frameCount, const int16_t* samples) {
  Voice& v = synth.pool.voices[i];
  VoiceBlockPlan plan[kMaxTicksPerCall];
  uint32_t blocks = (frameCount + kEnvelopeTickFrames - 1) / kEnvelopeTickFrames;
  plan[0] = {v.step, EffectiveGain(v.envLevel, v.gainLeft), EffectiveGain(v.envLevel, v.gainRight)};
  // Plans blocks b + 1 .. b + count from the levels ticks b .. b + count - 1 left (one level
  // for all of them when steady) and the oscillator's ticks that follow them.
  auto planBlocks = [&](uint32_t b, uint32_t count, const int16_t* levels, bool steady) {
    VoiceBlockPlan* next = plan + b + 1;
    if (v.lfoFlags == 0) {
      const uint32_t step = v.step;
      for (uint32_t k = 0; k < count; ++k) {
        const int16_t level = levels[steady ? 0 : k];
        next[k] = {step, EffectiveGain(level, v.gainLeft), EffectiveGain(level, v.gainRight)};
      }
      return;
    }
    // A block's gains are the note's before its tick's modulation, its step the one after it.
    ModulatedTick after[kMaxTicksPerCall];
    uint8_t left = v.gainLeft, right = v.gainRight;
    StepModulationRun(v, synth.channels, count, after);
    for (uint32_t k = 0; k < count; ++k) {
      const int16_t level = levels[steady ? 0 : k];
      next[k] = {after[k].step, EffectiveGain(level, left), EffectiveGain(level, right)};
      left = after[k].gainLeft;
      right = after[k].gainRight;
    }
  };
  // Only whole blocks tick; the call's last frames, short of one, do not.
  const uint32_t ticks = std::min<uint32_t>(frameCount / kEnvelopeTickFrames, kMaxTicksPerCall - 1);
  for (uint32_t b = 0; b < ticks;) {
    int16_t levels[kMaxTicksPerCall];
    const EnvelopeRun run = TakeEnvelopeRun<Render>(v, ticks - b, levels);
    if (run.ticks == 0) {
      if (EnvelopeTick(v)) {
        blocks = b + 1;  // ended by its level: nothing after this block
        break;
      }
      planBlocks(b, 1, &v.envLevel, true);
      ++b;
      continue;
    }
    if (run.steady) levels[0] = v.envLevel;
    // A run that ended the voice plays no block after its last tick.
    planBlocks(b, run.ended ? run.ticks - 1 : run.ticks, levels, run.steady);
    b += run.ticks;
    if (run.ended) {
      EndVoice(v);
      blocks = b;
      break;
    }
  }
  const uint64_t loopEnd = v.loopEnd, loopLength = v.loopLength;
  const uint32_t frames = std::min<uint32_t>(blocks * kEnvelopeTickFrames, frameCount);
  // Most calls stay inside the loop, which the sum of the frames' steps shows without a search
  // for the wrap.
  uint64_t steps = uint64_t{plan[0].step} * blocks;  // without modulation every block's step
  if (v.lfoFlags != 0) {
    steps = 0;
    for (uint32_t b = 0; b < blocks; ++b)
      steps += plan[b].step;
  }
  const uint64_t advance = steps * kEnvelopeTickFrames -
                           uint64_t{blocks * kEnvelopeTickFrames - frames} * plan[blocks - 1].step;
  const uint64_t position = v.position;
  if (position <= loopEnd && loopEnd - position >= advance) {
    const uint64_t sample = SampleIndex(position);
    v.position = PositionOfSample(sample) +
                 AddPlannedRun<typename Render::Kernel>(samples + sample,
                                                        static_cast<uint32_t>(Fraction(position)),
                                                        plan, 0, frames, synth.planes);
    return;
  }
  if constexpr (kKind != LoopKind::kFromMemoryStart) {
    if (AddTiledRun<typename Render::Kernel>(synth, i, samples, plan, frames, advance)) return;
  }
  v.position = AddLoopedFrames<typename Render::Kernel, kKind == LoopKind::kFromMemoryStart>(
      samples, position, loopEnd, plan, frames, synth.planes,
      [=](uint64_t p) { return WrapIntoLoop<kKind>(p, loopEnd, loopLength); });
}

// Every active voice, until the time budget is spent, into the planes; then the planes into
// the MixBuffer, whether or not the budget cut the scan short.
template <class Render>
inline void RenderActiveVoices(Synth& synth, const PlatformServices& services, uint32_t frames,
                               const int16_t* samples, int32_t* mix, uint32_t start,
                               uint32_t budget) {
  ClearPlanes(synth.planes, frames);
  for (int i = 0; i < kVoiceCount; ++i) {
    Voice& v = synth.pool.voices[i];
    if (v.active == 0) continue;
    if (services.milliseconds(services.context) - start > budget) break;
    if (!v.looped) {
      RenderOneShot<Render>(synth, v, frames, samples);
      continue;
    }
    switch (LoopKindOf(v)) {
      case LoopKind::kLong:
        RenderEnveloped<LoopKind::kLong, Render>(synth, i, frames, samples);
        break;
      case LoopKind::kShort:
        RenderEnveloped<LoopKind::kShort, Render>(synth, i, frames, samples);
        break;
      case LoopKind::kFromMemoryStart:
        RenderEnveloped<LoopKind::kFromMemoryStart, Render>(synth, i, frames, samples);
        break;
    }
  }
  Render::Kernel::Store(synth.planes, mix, frames);
}

// The plane kernel and the decibel curve of each render kernel.
struct FallbackRender {
  using Kernel = FallbackPlaneKernel;
  static void LevelsOfDb(const double* db, int16_t* levels, uint32_t count) {
    ::LevelsOfDb(db, levels, count);
  }
};

void RenderWithFallback(Synth& synth, const PlatformServices& services, uint32_t frames,
                        const int16_t* samples, int32_t* mix, uint32_t start, uint32_t budget) {
  RenderActiveVoices<FallbackRender>(synth, services, frames, samples, mix, start, budget);
}

#if defined(QUAVELOX_HAS_AVX2_PLANE_KERNEL)
struct Avx2Render {
  using Kernel = Avx2PlaneKernel;
  QUAVELOX_TARGET_AVX2 static void LevelsOfDb(const double* db, int16_t* levels, uint32_t count) {
    LevelsOfDbAvx2(db, levels, count);
  }
};

// Everything inlined, so the whole voice loop is compiled for AVX2.
QUAVELOX_TARGET_AVX2 __attribute__((flatten)) void RenderWithAvx2(
    Synth& synth, const PlatformServices& services, uint32_t frames, const int16_t* samples,
    int32_t* mix, uint32_t start, uint32_t budget) {
  RenderActiveVoices<Avx2Render>(synth, services, frames, samples, mix, start, budget);
}

#endif

#if defined(QUAVELOX_HAS_AVX512_PLANE_KERNEL)
struct Avx512Render {
  using Kernel = Avx512PlaneKernel;
  QUAVELOX_TARGET_AVX512 static void LevelsOfDb(const double* db, int16_t* levels, uint32_t count) {
    LevelsOfDbAvx512(db, levels, count);
  }
};

QUAVELOX_TARGET_AVX512 __attribute__((flatten)) void RenderWithAvx512(
    Synth& synth, const PlatformServices& services, uint32_t frames, const int16_t* samples,
    int32_t* mix, uint32_t start, uint32_t budget) {
  RenderActiveVoices<Avx512Render>(synth, services, frames, samples, mix, start, budget);
}
#endif

bool ProcessorHas(RenderKernel kernel) {
#if defined(QUAVELOX_HAS_AVX2_PLANE_KERNEL)
  __builtin_cpu_init();
#endif
  switch (kernel) {
    case RenderKernel::kFallback:
      return true;
    case RenderKernel::kAvx2:
#if defined(QUAVELOX_HAS_AVX2_PLANE_KERNEL)
      return __builtin_cpu_supports("avx2");
#else
      return false;
#endif
    case RenderKernel::kAvx512:
#if defined(QUAVELOX_HAS_AVX512_PLANE_KERNEL)
      return __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw");
#else
      return false;
#endif
  }
  return false;
}

RenderKernel BestRenderKernel() {
  for (RenderKernel kernel : {RenderKernel::kAvx512, RenderKernel::kAvx2}) {
    if (ProcessorHas(kernel)) return kernel;
  }
  return RenderKernel::kFallback;
}

// Chosen once; a relaxed atomic so tests may switch it between renders.
std::atomic<RenderKernel> selectedKernel{BestRenderKernel()};
}  // namespace

bool RenderKernelAvailable(RenderKernel kernel) {
  return ProcessorHas(kernel);
}

bool SelectRenderKernel(RenderKernel kernel) {
  if (!RenderKernelAvailable(kernel)) return false;
  selectedKernel.store(kernel, std::memory_order_relaxed);
  return true;
}

RenderKernel SelectedRenderKernel() {
  return selectedKernel.load(std::memory_order_relaxed);
}

void RenderVoices(Synth& synth, const PlatformServices& services, uint16_t frameCount,
                  const int16_t* samples, int32_t* mix, bool muted) {
  const uint32_t start = services.milliseconds(services.context);
  if (!mix) return;
  const uint32_t frames = std::min<uint32_t>(frameCount, kMixBufferFrames);
  if (frames == 0) return;
  if (muted || !samples) {
    std::memset(mix, 0, 2 * frames * sizeof(int32_t));
    return;
  }
  const uint32_t budget = frames > kLongCallFrames ? kLongCallBudgetMs : kShortCallBudgetMs;
  switch (selectedKernel.load(std::memory_order_relaxed)) {
#if defined(QUAVELOX_HAS_AVX512_PLANE_KERNEL)
    case RenderKernel::kAvx512:
      RenderWithAvx512(synth, services, frames, samples, mix, start, budget);
      return;
#endif
#if defined(QUAVELOX_HAS_AVX2_PLANE_KERNEL)
    case RenderKernel::kAvx2:
      RenderWithAvx2(synth, services, frames, samples, mix, start, budget);
      return;
#endif
    default:
      RenderWithFallback(synth, services, frames, samples, mix, start, budget);
  }
}
