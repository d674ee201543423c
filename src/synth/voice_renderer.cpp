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
#include "synth/voice_pool.h"

namespace {
constexpr uint32_t kLongCallFrames = 1000;
constexpr uint32_t kLongCallBudgetMs = 25;
constexpr uint32_t kShortCallBudgetMs = 30;
// A loop at least this long (64 samples) is longer than any 16-bit step.
constexpr uint64_t kLongLoopLength = PositionOfSample(64);

inline int32_t Interpolate(const int16_t* samples, uint64_t position) {
  const int16_t* s = samples + SampleIndex(position);
  int32_t s0 = s[0];
  int32_t s1 = s[1];
  return s0 + (((s1 - s0) * Fraction(position)) >> kPositionFractionBits);
}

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
  uint64_t position = v.position;
  const int32_t left = v.gainLeft, right = v.gainRight;
  bool ends;
  uint32_t frames = FramesBeforeEnd(position, v.loopEnd, kUnityStep, frameCount, &ends);
  const int16_t* s = samples + SampleIndex(position);
  for (uint32_t j = 0; j < frames; ++j) {
    int32_t value = s[j];
    mix[2 * j] += value * left;
    mix[2 * j + 1] += value * right;
  }
  v.position = position + PositionOfSample(frames);
  if (ends) EndVoice(i);
}

// One-shot voice at any other step.
void RenderInterpolating(int i, uint32_t frameCount, const int16_t* samples, int32_t* mix) {
  Voice& v = voices[i];
  uint64_t position = v.position;
  const uint32_t step = voiceStep[i];
  const int32_t left = v.gainLeft, right = v.gainRight;
  bool ends;
  uint32_t frames = FramesBeforeEnd(position, v.loopEnd, step, frameCount, &ends);
  for (uint32_t j = 0; j < frames; ++j) {
    int32_t value = Interpolate(samples, position);
    mix[2 * j] += value * left;
    mix[2 * j + 1] += value * right;
    position += step;
  }
  v.position = position;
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
  return Interpolate(samples, position);
}

// Renders `frames` frames of a looped voice at a fixed step and gains; returns the position.
// Positions below the block's start are held in two's complement, as the unsigned field wraps.
template <LoopKind kKind>
uint64_t RenderLoopedBlock(const int16_t* samples, int32_t* mix, uint32_t frames, uint64_t position,
                           uint32_t step, uint64_t loopEnd, uint64_t loopLength, int32_t left,
                           int32_t right) {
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

// Looped voice: envelope and modulation after every 32nd frame of the call.
template <LoopKind kKind>
void RenderEnveloped(int i, uint32_t frameCount, const int16_t* samples, int32_t* mix) {
  Voice& v = voices[i];
  const uint64_t loopEnd = v.loopEnd, loopLength = v.loopLength;
  uint64_t position = v.position;
  int32_t left = EffectiveGain(v.envLevel, v.gainLeft);
  int32_t right = EffectiveGain(v.envLevel, v.gainRight);
  uint32_t done = 0;
  while (done < frameCount) {
    uint32_t frames = std::min<uint32_t>(kEnvelopeTickFrames, frameCount - done);
    position = RenderLoopedBlock<kKind>(samples, mix + 2 * done, frames, position, voiceStep[i],
                                        loopEnd, loopLength, left, right);
    done += frames;
    if (frames < kEnvelopeTickFrames) break;  // the call's last frames give no tick
    if (EnvelopeTick(static_cast<uint8_t>(i))) break;
    left = EffectiveGain(v.envLevel, v.gainLeft);
    right = EffectiveGain(v.envLevel, v.gainRight);
    if (v.lfoFlags != 0) StepModulation(static_cast<uint8_t>(i));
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
