// The voice renderer: unity, interpolating and enveloped paths into the MixBuffer.
//
// Under engineMutex nothing else touches a voice during a call, so a voice's step and gains
// are constant between envelope ticks and are held in locals; the loops below give the same
// output as reading them anew at every frame.
#include "synth/voice_renderer.h"

#include <algorithm>
#include <atomic>
#include <cstring>

#include "platform/clock.h"
#include "synth/envelope.h"
#include "synth/modulation.h"
#include "synth/render_kernels.h"
#include "synth/voice_pool.h"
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

// One-shot voice at step 1024: no interpolation, the fraction is carried along.
template <class Kernel>
void RenderUnity(int i, uint32_t frameCount, const int16_t* samples, int32_t* mix) {
  Voice& v = voicePool.voices[i];
  bool ends;
  const uint32_t frames = FramesBeforeEnd(v.position, v.loopEnd, kUnityStep, frameCount, &ends);
  AddUnityFrames<Kernel>(samples + SampleIndex(v.position), mix, frames, v.gainLeft, v.gainRight);
  v.position += PositionOfSample(frames);
  if (ends) EndVoice(static_cast<uint8_t>(i));
}

// One-shot voice at any other step.
template <class Kernel>
void RenderInterpolating(int i, uint32_t frameCount, const int16_t* samples, int32_t* mix) {
  Voice& v = voicePool.voices[i];
  const uint32_t step = voicePool.voiceStep[i];
  bool ends;
  const uint32_t frames = FramesBeforeEnd(v.position, v.loopEnd, step, frameCount, &ends);
  v.position = AddInterpolatedFrames<Kernel>(samples, mix, frames, v.position, step, v.gainLeft,
                                             v.gainRight);
  if (ends) EndVoice(static_cast<uint8_t>(i));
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

// Frames from `position` up to and including the one after which the position passes loopEnd
// (a position already past it leaves only that frame), at most `limit`; *wraps says whether the
// position passes loopEnd within the limit. The position is not below the block's start.
inline uint32_t FramesBeforeWrap(uint64_t position, uint64_t loopEnd, uint32_t step, uint32_t limit,
                                 bool* wraps) {
  uint64_t frames = 1;
  if (position <= loopEnd) {
    // Most blocks stay inside the loop: no division for them.
    if (position + static_cast<uint64_t>(limit) * step <= loopEnd || step == 0) {
      *wraps = false;
      return limit;
    }
    frames = (loopEnd - position) / step + 1;
  }
  *wraps = frames <= limit;
  return *wraps ? static_cast<uint32_t>(frames) : limit;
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

// Renders `frames` frames of a looped voice at a fixed step and gains; returns the position.
// The frames run through the kernel in stretches that end where the position passes loopEnd
// and goes back into the loop. Positions below the block's start are held in two's complement,
// as the unsigned field wraps, and are rendered one frame at a time.
template <LoopKind kKind, class Kernel>
uint64_t RenderLoopedBlock(const int16_t* samples, int32_t* mix, uint32_t frames, uint64_t position,
                           uint32_t step, uint64_t loopEnd, uint64_t loopLength, int32_t left,
                           int32_t right) {
  uint32_t j = 0;
  while (j < frames) {
    if constexpr (kKind == LoopKind::kFromMemoryStart) {
      if (static_cast<int64_t>(position) < 0) {
        // The missing sample before the block reads as 0.
        const int32_t value = (samples[0] * Fraction(position)) >> kPositionFractionBits;
        mix[2 * j] += value * left;
        mix[2 * j + 1] += value * right;
        position = WrapIntoLoop<kKind>(position + step, loopEnd, loopLength);
        ++j;
        continue;
      }
    }
    bool wraps;
    const uint32_t run = FramesBeforeWrap(position, loopEnd, step, frames - j, &wraps);
    position =
        AddInterpolatedFrames<Kernel>(samples, mix + 2 * j, run, position, step, left, right);
    if (wraps) position = WrapIntoLoop<kKind>(position, loopEnd, loopLength);
    j += run;
  }
  return position;
}

inline int32_t EffectiveGain(int16_t level, uint8_t gain) {
  return (static_cast<int32_t>(level) * gain) >> kEnvelopeLevelShift;
}

// Step and effective gains of one 32-frame block of a looped voice.
struct BlockPlan {
  uint32_t step;
  int32_t left, right;
};
inline bool SamePlan(const BlockPlan& a, const BlockPlan& b) {
  return a.step == b.step && a.left == b.left && a.right == b.right;
}

// Looped voice: envelope and modulation after every 32nd frame of the call.
//
// The envelope and the oscillator never read the audio or the position, so the call's ticks
// are run first, in order, recording what each block plays with; then the blocks are added.
// A decibel run's levels are converted together by the kernel; modulation never reads the
// envelope, so it still follows each tick in order.
template <LoopKind kKind, class Kernel>
void RenderEnveloped(int i, uint32_t frameCount, const int16_t* samples, int32_t* mix) {
  Voice& v = voicePool.voices[i];
  const auto voice = static_cast<uint8_t>(i);
  BlockPlan plan[kMaxTicksPerCall];
  uint32_t blocks = (frameCount + kEnvelopeTickFrames - 1) / kEnvelopeTickFrames;
  plan[0] = {voicePool.voiceStep[i], EffectiveGain(v.envLevel, v.gainLeft),
             EffectiveGain(v.envLevel, v.gainRight)};
  // Only whole blocks tick; the call's last frames, short of one, do not.
  const uint32_t ticks = std::min<uint32_t>(frameCount / kEnvelopeTickFrames, kMaxTicksPerCall - 1);
  // Plans block b + 1 from the level tick b left; false when that tick ended the voice.
  auto planAfterTick = [&](uint32_t b, int16_t level, bool ended) {
    if (ended) {
      blocks = b + 1;  // ended by its level: nothing after this block
      return false;
    }
    plan[b + 1].left = EffectiveGain(level, v.gainLeft);
    plan[b + 1].right = EffectiveGain(level, v.gainRight);
    if (v.lfoFlags != 0) StepModulation(voice);
    plan[b + 1].step = voicePool.voiceStep[i];
    return true;
  };
  for (uint32_t b = 0; b < ticks;) {
    int16_t levels[kMaxTicksPerCall];
    bool ended;
    const uint32_t taken = TakeDecibelTicks<Kernel>(voice, ticks - b, levels, &ended);
    if (taken == 0) {
      const bool endedByTick = EnvelopeTick(voice);
      if (!planAfterTick(b, v.envLevel, endedByTick)) break;
      ++b;
      continue;
    }
    bool planned = true;
    for (uint32_t k = 0; k < taken && planned; ++k, ++b)
      planned = planAfterTick(b, levels[k], ended && k + 1 == taken);
    if (!planned) {
      EndVoice(voice);  // the run's last tick fell below the floor
      break;
    }
  }
  const uint64_t loopEnd = v.loopEnd, loopLength = v.loopLength;
  uint64_t position = v.position;
  // Blocks that play with the same step and gains (a sustained note) go through as one run.
  for (uint32_t b = 0, end; b < blocks; b = end) {
    for (end = b + 1; end < blocks && SamePlan(plan[end], plan[b]); ++end) {
    }
    const uint32_t done = b * kEnvelopeTickFrames;
    const uint32_t frames = std::min<uint32_t>(end * kEnvelopeTickFrames, frameCount) - done;
    position =
        RenderLoopedBlock<kKind, Kernel>(samples, mix + 2 * done, frames, position, plan[b].step,
                                         loopEnd, loopLength, plan[b].left, plan[b].right);
  }
  v.position = position;
}

// Every active voice, until the time budget is spent.
template <class Kernel>
inline void RenderActiveVoices(uint32_t frames, const int16_t* samples, int32_t* mix,
                               uint32_t start, uint32_t budget) {
  for (int i = 0; i < kVoiceCount; ++i) {
    if (voicePool.voiceActive[i] == 0) continue;
    if (MillisecondClock() - start > budget) break;
    const Voice& v = voicePool.voices[i];
    if (v.looped) {
      switch (LoopKindOf(v)) {
        case LoopKind::kLong:
          RenderEnveloped<LoopKind::kLong, Kernel>(i, frames, samples, mix);
          break;
        case LoopKind::kShort:
          RenderEnveloped<LoopKind::kShort, Kernel>(i, frames, samples, mix);
          break;
        case LoopKind::kFromMemoryStart:
          RenderEnveloped<LoopKind::kFromMemoryStart, Kernel>(i, frames, samples, mix);
          break;
      }
    } else if (voicePool.voiceStep[i] == kUnityStep) {
      RenderUnity<Kernel>(i, frames, samples, mix);
    } else {
      RenderInterpolating<Kernel>(i, frames, samples, mix);
    }
  }
}

void RenderWithFallback(uint32_t frames, const int16_t* samples, int32_t* mix, uint32_t start,
                        uint32_t budget) {
  RenderActiveVoices<FallbackKernel>(frames, samples, mix, start, budget);
}

#if defined(QUAVELOX_HAS_AVX2_KERNEL)
// Everything inlined, so the whole voice loop is compiled for AVX2.
QUAVELOX_TARGET_AVX2 __attribute__((flatten)) void RenderWithAvx2(uint32_t frames,
                                                                  const int16_t* samples,
                                                                  int32_t* mix, uint32_t start,
                                                                  uint32_t budget) {
  RenderActiveVoices<Avx2Kernel>(frames, samples, mix, start, budget);
}

RenderKernel BestRenderKernel() {
  __builtin_cpu_init();
  return __builtin_cpu_supports("avx2") ? RenderKernel::kAvx2 : RenderKernel::kFallback;
}
#else
RenderKernel BestRenderKernel() {
  return RenderKernel::kFallback;
}
#endif

// Chosen once; a relaxed atomic so tests may switch it between renders.
std::atomic<RenderKernel> selectedKernel{BestRenderKernel()};
}  // namespace

bool RenderKernelAvailable(RenderKernel kernel) {
  return kernel == RenderKernel::kFallback || BestRenderKernel() == RenderKernel::kAvx2;
}

bool SelectRenderKernel(RenderKernel kernel) {
  if (!RenderKernelAvailable(kernel)) return false;
  selectedKernel.store(kernel, std::memory_order_relaxed);
  return true;
}

void RenderVoices(uint16_t frameCount, const int16_t* samples, int32_t* mix, bool muted) {
  const uint32_t start = MillisecondClock();
  if (!mix) return;
  const uint32_t frames = std::min<uint32_t>(frameCount, kMixBufferFrames);
  if (frames == 0) return;
  std::memset(mix, 0, 2 * frames * sizeof(int32_t));
  if (muted || !samples) return;
  const uint32_t budget = frames > kLongCallFrames ? kLongCallBudgetMs : kShortCallBudgetMs;
#if defined(QUAVELOX_HAS_AVX2_KERNEL)
  if (selectedKernel.load(std::memory_order_relaxed) == RenderKernel::kAvx2) {
    RenderWithAvx2(frames, samples, mix, start, budget);
    return;
  }
#endif
  RenderWithFallback(frames, samples, mix, start, budget);
}
