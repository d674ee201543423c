// The renderer's inner loops, over separate left and right mix planes: one call adds a voice's
// whole run of frames, with the step and gains it plays each 32-frame block of the render call
// with, and the planes are interleaved into the MixBuffer once, after every voice.
//
// The value of a frame at position p (1/1024 sample) is s0 + (((s1 - s0) * f) >> 10) with
// s0 = base[p >> 10], s1 the sample after it and f = p & 1023; it equals
// (s0 * (1024 - f) + s1 * f) >> 10 exactly, a multiply-add of 16-bit pairs. The planes receive
// value * gain.
//
// Three kernels with the same results: ScalarPlaneKernel (plain C++), Sse2PlaneKernel (where the
// target has SSE2) and Avx2PlaneKernel, which may only be called from code compiled for AVX2
// (QUAVELOX_TARGET_AVX2) on a processor that has it. FallbackPlaneKernel is the best of the
// first two that the target has.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>

#if defined(__GNUC__) && (defined(__x86_64__) || defined(__i386__))
#include <immintrin.h>
#define QUAVELOX_HAS_AVX2_PLANE_KERNEL 1
#ifndef QUAVELOX_TARGET_AVX2
#define QUAVELOX_TARGET_AVX2 __attribute__((target("avx2")))
#endif
#elif defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "units.h"

#if defined(__GNUC__)
#define QUAVELOX_NOINLINE __attribute__((noinline))
#else
#define QUAVELOX_NOINLINE
#endif

// A plane holds the MixBuffer's frames rounded up to a group of 8, and one group more: the last
// group of a run may add zero to up to 7 frames after the run.
constexpr int kPlaneFrames = (kMixBufferFrames + 7) / 8 * 8 + 8;

struct MixPlanes {
  alignas(32) int32_t left[kPlaneFrames];
  alignas(32) int32_t right[kPlaneFrames];
};

// What a voice plays one 32-frame block of the call with: the step in 1/1024 sample per frame
// (at most 65535) and the effective gains, which must lie in the int16 range.
struct VoiceBlockPlan {
  uint32_t step;
  int32_t left, right;
};
// One branch for the three fields: in a decay every block differs from the next in its gains,
// in a sustain none does, and the kernels ask at every block.
inline bool SameBlockPlan(const VoiceBlockPlan& a, const VoiceBlockPlan& b) {
  return ((a.step ^ b.step) | static_cast<uint32_t>(a.left ^ b.left) |
          static_cast<uint32_t>(a.right ^ b.right)) == 0;
}

// The kernels' common interface:
//
// AddSpan(base, offset, step, left, right, planeLeft, planeRight, frames): frame j < frames reads
// base at offset + j * step (1/1024 sample) and adds value * left to planeLeft[j] and
// value * right to planeRight[j]; returns the offset after the last frame.
//
// AddRun(base, offset, plan, first, frames, planes): frames first .. first + frames - 1 of the
// call, frame j with the step and gains of plan[j / 32], into planes.left[j] and planes.right[j];
// returns the offset after the last frame.
//
// For both, offset + the steps of the frames must fit in 32 bits (an offset below 1024 and at
// most 2205 frames always do). Reads stay within base[first frame's sample, last frame's
// sample + 8); writes may add zero to the planes up to 7 entries past the run.
//
// AddUnity(samples, left, right, planeLeft, planeRight, frames) adds samples[j] * gain without
// interpolation, reading within samples[0, frames + 7). Store(planes, mix, frames) interleaves
// the first frames of the planes into mix (left, right, left...), writing 2 * frames entries.

namespace plane_kernels_detail {
// The two samples from s, as one 32-bit value for a multiply-add of 16-bit pairs.
inline int32_t LoadPair(const int16_t* s) {
  int32_t pair;
  std::memcpy(&pair, s, sizeof pair);
  return pair;
}
}  // namespace plane_kernels_detail

// Interleaves frames [from, to) of the planes into mix.
inline void StoreTail(const MixPlanes& planes, int32_t* mix, uint32_t from, uint32_t to) {
  for (uint32_t j = from; j < to; ++j) {
    mix[2 * j] = planes.left[j];
    mix[2 * j + 1] = planes.right[j];
  }
}

// Calls piece(block, frame, count) for the frames [first, first + frames) of each 32-frame block
// of the call in turn, until it returns false. The whole blocks between the first and the last
// go through a loop of their own, free of the arithmetic of a partial block.
template <class Piece>
inline void ForEachBlockPiece(uint32_t first, uint32_t frames, Piece piece) {
  if (frames == 0) return;
  constexpr uint32_t kBlock = kEnvelopeTickFrames;
  uint32_t block = first / kBlock;
  const uint32_t head = std::min(frames, kBlock - first % kBlock);
  if (!piece(block, first, head)) return;
  uint32_t frame = first + head, rest = frames - head;
  for (; rest >= kBlock; rest -= kBlock, frame += kBlock) {
    if (!piece(++block, frame, kBlock)) return;
  }
  if (rest > 0) piece(++block, frame, rest);
}

// One past the last frame before `end` of the stretch from frame j: the blocks after j's that
// repeat its plan go with it, so a run is added in as few spans as its plan allows.
inline uint32_t StretchEnd(const VoiceBlockPlan* plan, uint32_t j, uint32_t end) {
  const VoiceBlockPlan& p = plan[j / kEnvelopeTickFrames];
  uint32_t stop = (j / kEnvelopeTickFrames + 1) * kEnvelopeTickFrames;
  while (stop < end && SameBlockPlan(plan[stop / kEnvelopeTickFrames], p))
    stop += kEnvelopeTickFrames;
  return std::min(stop, end);
}

// AddRun by one AddSpan per stretch of blocks with the same plan.
template <class Kernel>
inline uint32_t AddRunBySpans(const int16_t* base, uint32_t offset, const VoiceBlockPlan* plan,
                              uint32_t first, uint32_t frames, MixPlanes& planes) {
  const uint32_t end = first + frames;
  for (uint32_t j = first; j < end;) {
    const VoiceBlockPlan& p = plan[j / kEnvelopeTickFrames];
    const uint32_t stop = StretchEnd(plan, j, end);
    offset = Kernel::AddSpan(base, offset, p.step, p.left, p.right, planes.left + j,
                             planes.right + j, stop - j);
    j = stop;
  }
  return offset;
}

// The portable kernel, frame by frame.
struct ScalarPlaneKernel {
  static uint32_t AddSpan(const int16_t* base, uint32_t offset, uint32_t step, int32_t left,
                          int32_t right, int32_t* planeLeft, int32_t* planeRight, uint32_t frames) {
    for (uint32_t j = 0; j < frames; ++j, offset += step) {
      const int16_t* s = base + SampleIndex(offset);
      const int32_t s0 = s[0], s1 = s[1];
      const int32_t value = s0 + (((s1 - s0) * Fraction(offset)) >> kPositionFractionBits);
      planeLeft[j] += value * left;
      planeRight[j] += value * right;
    }
    return offset;
  }
  static uint32_t AddRun(const int16_t* base, uint32_t offset, const VoiceBlockPlan* plan,
                         uint32_t first, uint32_t frames, MixPlanes& planes) {
    return AddRunBySpans<ScalarPlaneKernel>(base, offset, plan, first, frames, planes);
  }
  static void AddUnity(const int16_t* samples, int32_t left, int32_t right, int32_t* planeLeft,
                       int32_t* planeRight, uint32_t frames) {
    for (uint32_t j = 0; j < frames; ++j) {
      planeLeft[j] += samples[j] * left;
      planeRight[j] += samples[j] * right;
    }
  }
  static void Store(const MixPlanes& planes, int32_t* mix, uint32_t frames) {
    StoreTail(planes, mix, 0, frames);
  }
};

#if defined(__SSE2__)
namespace plane_kernels_detail {
// [gain, 0] 16-bit pairs: a multiply-add by them multiplies each 32-bit lane holding a value of
// the int16 range by the gain.
inline __m128i GainLanes4(int32_t gain) {
  return _mm_set1_epi32(gain & 0xFFFF);
}
// Values of four frames from their sample pairs and their offsets (1/1024 sample).
inline __m128i Interpolate4(__m128i pairs, __m128i offsets) {
  const __m128i f = _mm_and_si128(offsets, _mm_set1_epi32(kPositionFractionMask));
  const __m128i weights = _mm_or_si128(
      _mm_slli_epi32(f, 16), _mm_sub_epi32(_mm_set1_epi32(1 << kPositionFractionBits), f));
  return _mm_srai_epi32(_mm_madd_epi16(pairs, weights), kPositionFractionBits);
}
inline void AddToPlanes4(__m128i values, __m128i left, __m128i right, int32_t* planeLeft,
                         int32_t* planeRight) {
  __m128i* l = reinterpret_cast<__m128i*>(planeLeft);
  __m128i* r = reinterpret_cast<__m128i*>(planeRight);
  _mm_storeu_si128(l, _mm_add_epi32(_mm_loadu_si128(l), _mm_madd_epi16(values, left)));
  _mm_storeu_si128(r, _mm_add_epi32(_mm_loadu_si128(r), _mm_madd_epi16(values, right)));
}
}  // namespace plane_kernels_detail

// Four frames at a time; the pairs come from four scalar loads (SSE2 has no byte shuffle).
struct Sse2PlaneKernel {
  static uint32_t AddSpan(const int16_t* base, uint32_t offset, uint32_t step, int32_t left,
                          int32_t right, int32_t* planeLeft, int32_t* planeRight, uint32_t frames) {
    using namespace plane_kernels_detail;
    const __m128i gainLeft = GainLanes4(left), gainRight = GainLanes4(right);
    // The fractions of the next eight frames as 16-bit lanes, carried from group to group
    // modulo 1024, give the weight pairs by two unpacks.
    const __m128i fractionMask = _mm_set1_epi16(kPositionFractionMask);
    const __m128i unit = _mm_set1_epi16(1 << kPositionFractionBits);
    const __m128i advance =
        _mm_set1_epi16(static_cast<int16_t>((8 * step) & kPositionFractionMask));
    __m128i fractions = _mm_setr_epi16(static_cast<int16_t>(Fraction(offset)),
                                       static_cast<int16_t>(Fraction(offset + step)),
                                       static_cast<int16_t>(Fraction(offset + 2 * step)),
                                       static_cast<int16_t>(Fraction(offset + 3 * step)),
                                       static_cast<int16_t>(Fraction(offset + 4 * step)),
                                       static_cast<int16_t>(Fraction(offset + 5 * step)),
                                       static_cast<int16_t>(Fraction(offset + 6 * step)),
                                       static_cast<int16_t>(Fraction(offset + 7 * step)));
    auto pairs4 = [&](uint32_t o) {
      return _mm_setr_epi32(LoadPair(base + SampleIndex(o)), LoadPair(base + SampleIndex(o + step)),
                            LoadPair(base + SampleIndex(o + 2 * step)),
                            LoadPair(base + SampleIndex(o + 3 * step)));
    };
    uint32_t j = 0;
    for (; j + 8 <= frames; j += 8) {
      const __m128i rest = _mm_sub_epi16(unit, fractions);
      const __m128i low =
          _mm_srai_epi32(_mm_madd_epi16(pairs4(offset), _mm_unpacklo_epi16(rest, fractions)),
                         kPositionFractionBits);
      const __m128i high = _mm_srai_epi32(
          _mm_madd_epi16(pairs4(offset + 4 * step), _mm_unpackhi_epi16(rest, fractions)),
          kPositionFractionBits);
      AddToPlanes4(low, gainLeft, gainRight, planeLeft, planeRight);
      AddToPlanes4(high, gainLeft, gainRight, planeLeft + 4, planeRight + 4);
      planeLeft += 8;
      planeRight += 8;
      fractions = _mm_and_si128(_mm_add_epi16(fractions, advance), fractionMask);
      offset += 8 * step;
    }
    if (j + 4 <= frames) {
      const __m128i offsets = _mm_setr_epi32(
          static_cast<int32_t>(offset), static_cast<int32_t>(offset + step),
          static_cast<int32_t>(offset + 2 * step), static_cast<int32_t>(offset + 3 * step));
      AddToPlanes4(Interpolate4(pairs4(offset), offsets), gainLeft, gainRight, planeLeft,
                   planeRight);
      planeLeft += 4;
      planeRight += 4;
      offset += 4 * step;
      j += 4;
    }
    if (j < frames) {
      // The last frames as a group of four whose lanes past the run repeat the last frame's
      // reads and add zero.
      const uint32_t n = frames - j, last = offset + (n - 1) * step;
      uint32_t o[4];
      int32_t pair[4];
      for (uint32_t k = 0; k < 4; ++k) {
        o[k] = std::min(offset + k * step, last);
        pair[k] = LoadPair(base + SampleIndex(o[k]));
      }
      const __m128i keep =
          _mm_cmpgt_epi32(_mm_set1_epi32(static_cast<int32_t>(n)), _mm_setr_epi32(0, 1, 2, 3));
      const __m128i offsets =
          _mm_setr_epi32(static_cast<int32_t>(o[0]), static_cast<int32_t>(o[1]),
                         static_cast<int32_t>(o[2]), static_cast<int32_t>(o[3]));
      AddToPlanes4(Interpolate4(_mm_setr_epi32(pair[0], pair[1], pair[2], pair[3]), offsets),
                   _mm_and_si128(gainLeft, keep), _mm_and_si128(gainRight, keep), planeLeft,
                   planeRight);
      offset += n * step;
    }
    return offset;
  }

  static uint32_t AddRun(const int16_t* base, uint32_t offset, const VoiceBlockPlan* plan,
                         uint32_t first, uint32_t frames, MixPlanes& planes) {
    return AddRunBySpans<Sse2PlaneKernel>(base, offset, plan, first, frames, planes);
  }

  static void AddUnity(const int16_t* samples, int32_t left, int32_t right, int32_t* planeLeft,
                       int32_t* planeRight, uint32_t frames) {
    using namespace plane_kernels_detail;
    const __m128i gainLeft = GainLanes4(left), gainRight = GainLanes4(right);
    uint32_t j = 0;
    for (; j + 4 <= frames; j += 4) {
      const __m128i four = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(samples + j));
      // Widened to 32-bit lanes; the high halves meet the gains' zero halves.
      AddToPlanes4(_mm_unpacklo_epi16(four, four), gainLeft, gainRight, planeLeft + j,
                   planeRight + j);
    }
    ScalarPlaneKernel::AddUnity(samples + j, left, right, planeLeft + j, planeRight + j,
                                frames - j);
  }

  static void Store(const MixPlanes& planes, int32_t* mix, uint32_t frames) {
    uint32_t j = 0;
    for (; j + 4 <= frames; j += 4) {
      const __m128i l = _mm_load_si128(reinterpret_cast<const __m128i*>(planes.left + j));
      const __m128i r = _mm_load_si128(reinterpret_cast<const __m128i*>(planes.right + j));
      __m128i* out = reinterpret_cast<__m128i*>(mix + 2 * j);
      _mm_storeu_si128(out, _mm_unpacklo_epi32(l, r));
      _mm_storeu_si128(out + 1, _mm_unpackhi_epi32(l, r));
    }
    StoreTail(planes, mix, j, frames);
  }
};
using FallbackPlaneKernel = Sse2PlaneKernel;
#else
using FallbackPlaneKernel = ScalarPlaneKernel;
#endif

#if defined(QUAVELOX_HAS_AVX2_PLANE_KERNEL)
namespace plane_kernels_detail {
QUAVELOX_TARGET_AVX2 inline __m256i GainLanes8(int32_t gain) {
  return _mm256_set1_epi32(gain & 0xFFFF);
}
QUAVELOX_TARGET_AVX2 inline __m256i Lanes8() {
  return _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7);
}
// Values of eight frames from their sample pairs and their offsets (1/1024 sample).
QUAVELOX_TARGET_AVX2 inline __m256i Interpolate8(__m256i pairs, __m256i offsets) {
  const __m256i f = _mm256_and_si256(offsets, _mm256_set1_epi32(kPositionFractionMask));
  const __m256i weights = _mm256_or_si256(
      _mm256_slli_epi32(f, 16), _mm256_sub_epi32(_mm256_set1_epi32(1 << kPositionFractionBits), f));
  return _mm256_srai_epi32(_mm256_madd_epi16(pairs, weights), kPositionFractionBits);
}
QUAVELOX_TARGET_AVX2 inline void AddToPlanes8(__m256i values, __m256i left, __m256i right,
                                              int32_t* planeLeft, int32_t* planeRight) {
  __m256i* l = reinterpret_cast<__m256i*>(planeLeft);
  __m256i* r = reinterpret_cast<__m256i*>(planeRight);
  _mm256_storeu_si256(l, _mm256_add_epi32(_mm256_loadu_si256(l), _mm256_madd_epi16(values, left)));
  _mm256_storeu_si256(r, _mm256_add_epi32(_mm256_loadu_si256(r), _mm256_madd_epi16(values, right)));
}
// The largest step whose four frames' pairs fit a lane's window of 8 samples from its first
// frame's sample: the last pair starts at most (1023 + 3 * 2048) >> 10 = 6 samples in.
constexpr uint32_t kWindowStep = 2048;
// The pairs of eight frames at a step of at most kWindowStep. Each 128-bit lane holds four
// frames and the window from its first frame's sample (first and fourth are the sample indexes
// of frames 0 and 4); one byte shuffle picks the pairs.
QUAVELOX_TARGET_AVX2 inline __m256i WindowPairs8(const int16_t* base, uint32_t first,
                                                 uint32_t fourth, __m256i offsets) {
  const __m256i window = _mm256_inserti128_si256(
      _mm256_castsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(base + first))),
      _mm_loadu_si128(reinterpret_cast<const __m128i*>(base + fourth)), 1);
  const __m256i index = _mm256_srli_epi32(offsets, kPositionFractionBits);
  // Sample of each frame relative to its lane's first frame, doubled into a byte offset.
  const __m256i relative = _mm256_sub_epi32(index, _mm256_shuffle_epi32(index, 0));
  const __m256i lowByte = _mm256_setr_epi8(0, 0, 0, 0, 4, 4, 4, 4, 8, 8, 8, 8, 12, 12, 12, 12, 0, 0,
                                           0, 0, 4, 4, 4, 4, 8, 8, 8, 8, 12, 12, 12, 12);
  const __m256i pairBytes = _mm256_set1_epi32(0x03020100);
  const __m256i control = _mm256_add_epi8(
      _mm256_shuffle_epi8(_mm256_add_epi32(relative, relative), lowByte), pairBytes);
  return _mm256_shuffle_epi8(window, control);
}
// The pairs of eight frames at any step, at offsets o[0..7], by scalar loads: on Zen 2 they
// measured twice as fast as a gather.
QUAVELOX_TARGET_AVX2 inline __m256i LoadedPairs8(const int16_t* base, const uint32_t* o) {
  return _mm256_setr_epi32(LoadPair(base + SampleIndex(o[0])), LoadPair(base + SampleIndex(o[1])),
                           LoadPair(base + SampleIndex(o[2])), LoadPair(base + SampleIndex(o[3])),
                           LoadPair(base + SampleIndex(o[4])), LoadPair(base + SampleIndex(o[5])),
                           LoadPair(base + SampleIndex(o[6])), LoadPair(base + SampleIndex(o[7])));
}
// Offsets of eight frames from offset at step, none past last.
inline void GroupOffsets8(uint32_t offset, uint32_t step, uint32_t last, uint32_t* o) {
  for (uint32_t k = 0; k < 8; ++k)
    o[k] = std::min(offset + k * step, last);
}

// The state of a voice's frames between groups: the scalar offset of the next frame and the
// vector of the next eight, at the current step.
struct Avx2Cursor {
  uint32_t offset;
  uint32_t step;
  __m256i ramp;     // step * lane
  __m256i offsets;  // offset + ramp
};
QUAVELOX_TARGET_AVX2 inline void SetStep(Avx2Cursor& c, uint32_t step) {
  c.step = step;
  c.ramp = _mm256_mullo_epi32(_mm256_set1_epi32(static_cast<int32_t>(step)), Lanes8());
  c.offsets = _mm256_add_epi32(_mm256_set1_epi32(static_cast<int32_t>(c.offset)), c.ramp);
}
// Whole groups of eight frames.
template <bool kWindow>
QUAVELOX_TARGET_AVX2 inline void AddGroups8(const int16_t* base, Avx2Cursor& c, __m256i left,
                                            __m256i right, int32_t* planeLeft, int32_t* planeRight,
                                            uint32_t groups) {
  const __m256i advance = _mm256_set1_epi32(static_cast<int32_t>(8 * c.step));
  for (uint32_t g = 0; g < groups; ++g) {
    __m256i pairs;
    if constexpr (kWindow) {
      pairs = WindowPairs8(base, c.offset >> kPositionFractionBits,
                           (c.offset + 4 * c.step) >> kPositionFractionBits, c.offsets);
    } else {
      uint32_t o[8];
      for (uint32_t k = 0; k < 8; ++k)
        o[k] = c.offset + k * c.step;
      pairs = LoadedPairs8(base, o);
    }
    AddToPlanes8(Interpolate8(pairs, c.offsets), left, right, planeLeft + 8 * g,
                 planeRight + 8 * g);
    c.offsets = _mm256_add_epi32(c.offsets, advance);
    c.offset += 8 * c.step;
  }
}
// Frames of a span at a fixed step and gains, any count.
QUAVELOX_TARGET_AVX2 inline void AddFrames8(const int16_t* base, Avx2Cursor& c, __m256i left,
                                            __m256i right, int32_t* planeLeft, int32_t* planeRight,
                                            uint32_t frames) {
  const uint32_t groups = frames / 8, n = frames % 8;
  const bool window = c.step <= kWindowStep;
  if (window) {
    AddGroups8<true>(base, c, left, right, planeLeft, planeRight, groups);
  } else {
    AddGroups8<false>(base, c, left, right, planeLeft, planeRight, groups);
  }
  if (n == 0) return;
  // The last frames as a group of eight whose lanes past the run add zero. Its loads stay within
  // the contract: no lane window starts past the last frame's sample, and the scalar loads of
  // those lanes repeat the last frame's pair.
  const uint32_t last = c.offset + (n - 1) * c.step;
  const __m256i keep = _mm256_cmpgt_epi32(_mm256_set1_epi32(static_cast<int32_t>(n)), Lanes8());
  __m256i pairs;
  if (window) {
    pairs = WindowPairs8(base, c.offset >> kPositionFractionBits,
                         std::min(c.offset + 4 * c.step, last) >> kPositionFractionBits, c.offsets);
  } else {
    uint32_t o[8];
    GroupOffsets8(c.offset, c.step, last, o);
    pairs = LoadedPairs8(base, o);
  }
  AddToPlanes8(Interpolate8(pairs, c.offsets), _mm256_and_si256(left, keep),
               _mm256_and_si256(right, keep), planeLeft + 8 * groups, planeRight + 8 * groups);
  c.offset += n * c.step;
  c.offsets = _mm256_add_epi32(_mm256_set1_epi32(static_cast<int32_t>(c.offset)), c.ramp);
}
}  // namespace plane_kernels_detail

// Eight frames at a time: pairs by one byte shuffle of per-lane windows up to a step of two
// samples, by scalar loads above it. A run keeps its offsets in registers from block to block.
struct Avx2PlaneKernel {
  QUAVELOX_TARGET_AVX2 static uint32_t AddSpan(const int16_t* base, uint32_t offset, uint32_t step,
                                               int32_t left, int32_t right, int32_t* planeLeft,
                                               int32_t* planeRight, uint32_t frames) {
    using namespace plane_kernels_detail;
    Avx2Cursor c{offset, 0, {}, {}};
    SetStep(c, step);
    AddFrames8(base, c, GainLanes8(left), GainLanes8(right), planeLeft, planeRight, frames);
    return c.offset;
  }

  QUAVELOX_TARGET_AVX2 static uint32_t AddRun(const int16_t* base, uint32_t offset,
                                              const VoiceBlockPlan* plan, uint32_t first,
                                              uint32_t frames, MixPlanes& planes) {
    using namespace plane_kernels_detail;
    if (frames == 0) return offset;
    Avx2Cursor c{offset, 0, {}, {}};
    SetStep(c, plan[first / kEnvelopeTickFrames].step);
    const uint32_t end = first + frames;
    for (uint32_t j = first; j < end;) {
      const VoiceBlockPlan& p = plan[j / kEnvelopeTickFrames];
      const uint32_t stop = StretchEnd(plan, j, end);
      if (p.step != c.step) SetStep(c, p.step);
      AddFrames8(base, c, GainLanes8(p.left), GainLanes8(p.right), planes.left + j,
                 planes.right + j, stop - j);
      j = stop;
    }
    return c.offset;
  }

  QUAVELOX_TARGET_AVX2 static void AddUnity(const int16_t* samples, int32_t left, int32_t right,
                                            int32_t* planeLeft, int32_t* planeRight,
                                            uint32_t frames) {
    using namespace plane_kernels_detail;
    const __m256i gainLeft = GainLanes8(left), gainRight = GainLanes8(right);
    uint32_t j = 0;
    for (; j + 8 <= frames; j += 8) {
      const __m128i eight = _mm_loadu_si128(reinterpret_cast<const __m128i*>(samples + j));
      AddToPlanes8(_mm256_cvtepi16_epi32(eight), gainLeft, gainRight, planeLeft + j,
                   planeRight + j);
    }
    if (j < frames) {
      // Reads up to 7 samples past the run; those lanes add zero.
      const __m256i keep =
          _mm256_cmpgt_epi32(_mm256_set1_epi32(static_cast<int32_t>(frames - j)), Lanes8());
      const __m128i eight = _mm_loadu_si128(reinterpret_cast<const __m128i*>(samples + j));
      AddToPlanes8(_mm256_cvtepi16_epi32(eight), _mm256_and_si256(gainLeft, keep),
                   _mm256_and_si256(gainRight, keep), planeLeft + j, planeRight + j);
    }
  }

  QUAVELOX_TARGET_AVX2 static void Store(const MixPlanes& planes, int32_t* mix, uint32_t frames) {
    uint32_t j = 0;
    for (; j + 8 <= frames; j += 8) {
      const __m256i l = _mm256_load_si256(reinterpret_cast<const __m256i*>(planes.left + j));
      const __m256i r = _mm256_load_si256(reinterpret_cast<const __m256i*>(planes.right + j));
      // In-lane unpacks give frames 0 1 | 4 5 and 2 3 | 6 7; the cross-lane permutes reorder them.
      const __m256i lo = _mm256_unpacklo_epi32(l, r), hi = _mm256_unpackhi_epi32(l, r);
      __m256i* out = reinterpret_cast<__m256i*>(mix + 2 * j);
      _mm256_storeu_si256(out, _mm256_permute2x128_si256(lo, hi, 0x20));
      _mm256_storeu_si256(out + 1, _mm256_permute2x128_si256(lo, hi, 0x31));
    }
    StoreTail(planes, mix, j, frames);
  }
};
#endif

// Zeroes the planes for a call of `frames` frames, with the entries a run's last group may touch.
inline void ClearPlanes(MixPlanes& planes, uint32_t frames) {
  const size_t entries = std::min<size_t>(kPlaneFrames, size_t{frames} + 8);
  std::memset(planes.left, 0, entries * sizeof(int32_t));
  std::memset(planes.right, 0, entries * sizeof(int32_t));
}

// Frames [first, first + frames) of the call, read from base at offset (1/1024 sample), each
// with the step and gains of its block, plan[frame / 32]. Returns the offset after the last frame.
template <class Kernel>
inline uint32_t AddPlannedRun(const int16_t* base, uint32_t offset, const VoiceBlockPlan* plan,
                              uint32_t first, uint32_t frames, MixPlanes& planes) {
  return Kernel::AddRun(base, offset, plan, first, frames, planes);
}

// Frames of a looped voice from call frame `first` at `position`, up to and including the one
// after which the position passes loopEnd (a position already past it leaves only that frame),
// at most `limit`; *wraps says whether the position passes loopEnd within them. The steps are
// the plan's.
// Kept out of line: inlined into a large voice loop, its short serial loop lost its registers
// to that loop and ran at the speed of the stack.
QUAVELOX_NOINLINE inline uint32_t PlannedFramesBeforeWrap(uint64_t position, uint64_t loopEnd,
                                                          const VoiceBlockPlan* plan,
                                                          uint32_t first, uint32_t limit,
                                                          bool* wraps) {
  *wraps = false;
  if (position > loopEnd) {
    *wraps = limit > 0;
    return std::min<uint32_t>(1, limit);
  }
  uint32_t frames = limit;
  ForEachBlockPiece(first, limit, [&](uint32_t block, uint32_t frame, uint32_t count) {
    const uint64_t step = plan[block].step;
    const uint64_t after = position + count * step;
    if (after <= loopEnd) {
      position = after;
      return true;
    }
    // This block passes loopEnd: the frame that does it ends the run (step > 0 here).
    frames = frame - first + static_cast<uint32_t>((loopEnd - position) / step) + 1;
    *wraps = true;
    return false;
  });
  return frames;
}

// A looped voice over frames [0, frames) of the call: runs split where the position passes
// loopEnd, after which wrap(position) brings it back into the loop. Returns the position.
//
// With kBelowBlock the loop starts at the first sample of `samples` (SampleMemory's first), so a
// wrap may land up to 1023/1024 sample before it, held in two's complement: such a frame reads the
// missing sample before the block as 0 and is added on its own, and wrap must then leave a
// position not past loopEnd (signed) as it is. Without it the position must not be below the
// block.
template <class Kernel, bool kBelowBlock = false, class Wrap>
inline uint64_t AddLoopedFrames(const int16_t* samples, uint64_t position, uint64_t loopEnd,
                                const VoiceBlockPlan* plan, uint32_t frames, MixPlanes& planes,
                                Wrap wrap) {
  for (uint32_t j = 0; j < frames;) {
    if constexpr (kBelowBlock) {
      if (static_cast<int64_t>(position) < 0) {
        const VoiceBlockPlan& p = plan[j / kEnvelopeTickFrames];
        const int32_t value = (samples[0] * Fraction(position)) >> kPositionFractionBits;
        planes.left[j] += value * p.left;
        planes.right[j] += value * p.right;
        position = wrap(position + p.step);
        ++j;
        continue;
      }
    }
    bool wraps;
    const uint32_t run = PlannedFramesBeforeWrap(position, loopEnd, plan, j, frames - j, &wraps);
    const uint64_t sample = SampleIndex(position);
    const uint32_t offset = AddPlannedRun<Kernel>(
        samples + sample, static_cast<uint32_t>(Fraction(position)), plan, j, run, planes);
    position = PositionOfSample(sample) + offset;
    if (wraps) position = wrap(position);
    j += run;
  }
  return position;
}
