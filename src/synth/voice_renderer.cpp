// The voice renderer: unity, interpolating and enveloped paths into the MixBuffer.
//
// Under engineMutex nothing else touches a voice during a call, so a voice's step and gains
// are constant between envelope ticks and are held in locals; the loops below give the same
// output as reading them anew at every frame.
#include "synth/voice_renderer.h"

#include <algorithm>
#include <cstring>

#include "bank/sound_bank.h"
#include "mix/engine_settings.h"
#include "platform/clock.h"
#include "synth/envelope.h"
#include "synth/fixed_point.h"
#include "synth/mix_buffer.h"
#include "synth/modulation.h"
#include "synth/render_kernels.h"
#include "synth/voice_pool.h"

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

void EndVoice(int i) {
  voices[i].state = kVoiceFree;
  voiceActive[i] = 0;
}

// One-shot voice at step 1024: no interpolation, the fraction is carried along.
void RenderUnity(int i, uint32_t frameCount, const int16_t* samples, int32_t* mix) {
  Voice& v = voices[i];
  bool ends;
  const uint32_t frames = FramesBeforeEnd(v.position, v.loopEnd, kUnityStep, frameCount, &ends);
  AddUnityFrames(samples + SampleIndex(v.position), mix, frames, v.gainLeft, v.gainRight);
  v.position += PositionOfSample(frames);
  if (ends) EndVoice(i);
}

// One-shot voice at any other step.
void RenderInterpolating(int i, uint32_t frameCount, const int16_t* samples, int32_t* mix) {
  Voice& v = voices[i];
  const uint32_t step = voiceStep[i];
  bool ends;
  const uint32_t frames = FramesBeforeEnd(v.position, v.loopEnd, step, frameCount, &ends);
  v.position =
      AddInterpolatedFrames(samples, mix, frames, v.position, step, v.gainLeft, v.gainRight);
  if (ends) EndVoice(i);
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
inline int32_t LoopedSample(const int16_t* samples, uint64_t position) {
  if constexpr (kKind == LoopKind::kFromMemoryStart) {
    if (static_cast<int64_t>(position) < 0) {
      return (samples[0] * Fraction(position)) >> kPositionFractionBits;
    }
  }
  return InterpolatedSample(samples, position);
}

// Renders `frames` frames of a looped voice at a fixed step and gains; returns the position.
// Positions below the block's start are held in two's complement, as the unsigned field wraps.
template <LoopKind kKind>
uint64_t RenderLoopedBlock(const int16_t* samples, int32_t* mix, uint32_t frames, uint64_t position,
                           uint32_t step, uint64_t loopEnd, uint64_t loopLength, int32_t left,
                           int32_t right) {
  // Most blocks do not reach the loop's end and need no checks.
  const bool inBlock = kKind != LoopKind::kFromMemoryStart || static_cast<int64_t>(position) >= 0;
  if (inBlock && position + static_cast<uint64_t>(frames) * step <= loopEnd) {
    return AddInterpolatedFrames(samples, mix, frames, position, step, left, right);
  }
  for (uint32_t j = 0; j < frames; ++j) {
    int32_t value = LoopedSample<kKind>(samples, position);
    mix[2 * j] += value * left;
    mix[2 * j + 1] += value * right;
    position += step;
    if constexpr (kKind == LoopKind::kLong) {
      if (position > loopEnd) position -= loopLength;
    } else if constexpr (kKind == LoopKind::kShort) {
      while (position > loopEnd)
        position -= loopLength;
    } else {
      int64_t signedPosition = static_cast<int64_t>(position);
      while (signedPosition > static_cast<int64_t>(loopEnd)) {
        signedPosition -= static_cast<int64_t>(loopLength);
      }
      position = static_cast<uint64_t>(signedPosition);
    }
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
constexpr uint32_t kMaxBlocks = (kMixBufferFrames + kEnvelopeTickFrames - 1) / kEnvelopeTickFrames;

// Looped voice: envelope and modulation after every 32nd frame of the call.
//
// The envelope and the oscillator never read the audio or the position, so the call's ticks
// are run first, in order, recording what each block plays with; then the blocks are added.
// Successive decibel conversions do not wait on one another that way.
template <LoopKind kKind>
void RenderEnveloped(int i, uint32_t frameCount, const int16_t* samples, int32_t* mix) {
  Voice& v = voices[i];
  BlockPlan plan[kMaxBlocks];
  uint32_t blocks = (frameCount + kEnvelopeTickFrames - 1) / kEnvelopeTickFrames;
  plan[0] = {voiceStep[i], EffectiveGain(v.envLevel, v.gainLeft),
             EffectiveGain(v.envLevel, v.gainRight)};
  // Only whole blocks tick; the call's last frames, short of one, do not.
  const uint32_t ticks = frameCount / kEnvelopeTickFrames;
  for (uint32_t b = 0; b < ticks && b + 1 < kMaxBlocks; ++b) {
    if (EnvelopeTick(static_cast<uint8_t>(i))) {
      blocks = b + 1;  // ended by its level: nothing after this block
      break;
    }
    plan[b + 1].left = EffectiveGain(v.envLevel, v.gainLeft);
    plan[b + 1].right = EffectiveGain(v.envLevel, v.gainRight);
    if (v.lfoFlags != 0) StepModulation(static_cast<uint8_t>(i));
    plan[b + 1].step = voiceStep[i];
  }
  const uint64_t loopEnd = v.loopEnd, loopLength = v.loopLength;
  uint64_t position = v.position;
  for (uint32_t b = 0; b < blocks; ++b) {
    const uint32_t done = b * kEnvelopeTickFrames;
    const uint32_t frames = std::min<uint32_t>(kEnvelopeTickFrames, frameCount - done);
    position = RenderLoopedBlock<kKind>(samples, mix + 2 * done, frames, position, plan[b].step,
                                        loopEnd, loopLength, plan[b].left, plan[b].right);
  }
  v.position = position;
}
}  // namespace

void RenderVoices(uint16_t frameCount) {
  const uint32_t start = MillisecondClock();
  int32_t* mix = mixBuffer;
  const int16_t* samples = soundBank.sampleMemory;
  if (!mix) return;
  const uint32_t frames = std::min<uint32_t>(frameCount, kMixBufferFrames);
  if (frames == 0) return;
  std::memset(mix, 0, 2 * frames * sizeof(int32_t));
  if (engineSettings.volumeMute.load(std::memory_order_relaxed) != 0 || !samples) return;
  const uint32_t budget = frames > kLongCallFrames ? kLongCallBudgetMs : kShortCallBudgetMs;
  for (int i = 0; i < kVoiceCount; ++i) {
    if (voiceActive[i] == 0) continue;
    if (MillisecondClock() - start > budget) break;
    const Voice& v = voices[i];
    if (v.looped) {
      switch (LoopKindOf(v)) {
        case LoopKind::kLong:
          RenderEnveloped<LoopKind::kLong>(i, frames, samples, mix);
          break;
        case LoopKind::kShort:
          RenderEnveloped<LoopKind::kShort>(i, frames, samples, mix);
          break;
        case LoopKind::kFromMemoryStart:
          RenderEnveloped<LoopKind::kFromMemoryStart>(i, frames, samples, mix);
          break;
      }
    } else if (voiceStep[i] == kUnityStep) {
      RenderUnity(i, frames, samples, mix);
    } else {
      RenderInterpolating(i, frames, samples, mix);
    }
  }
}
