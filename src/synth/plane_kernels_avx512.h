// The AVX-512 plane kernel: the AVX2 kernel's method, sixteen frames at a time. Each 128-bit
// lane still holds four frames and the window of samples from its first frame's, so one byte
// shuffle picks the pairs; the frames short of a group of sixteen go through the AVX2 kernel.
// Same results as every other kernel. Call only from code compiled for AVX-512
// (QUAVELOX_TARGET_AVX512) on a processor that has AVX512F and AVX512BW.
#pragma once

#include "synth/plane_kernels.h"

#if defined(QUAVELOX_HAS_AVX2_PLANE_KERNEL) && defined(__x86_64__)
#define QUAVELOX_HAS_AVX512_PLANE_KERNEL 1
#ifndef QUAVELOX_TARGET_AVX512
#define QUAVELOX_TARGET_AVX512 __attribute__((target("avx2,avx512f,avx512bw")))
#endif

namespace plane_kernels_detail {
// All lanes kept: the masked forms of these intrinsics, which GCC 12 compiles without its false
// "may be used uninitialized" of the unmasked ones.
constexpr __mmask16 kAllLanes = 0xFFFF;

QUAVELOX_TARGET_AVX512 inline __m512i GainLanes16(int32_t gain) {
  return _mm512_set1_epi32(gain & 0xFFFF);
}
QUAVELOX_TARGET_AVX512 inline __m512i Lanes16() {
  return _mm512_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15);
}
QUAVELOX_TARGET_AVX512 inline __m512i Interpolate16(__m512i pairs, __m512i offsets) {
  const __m512i f = _mm512_and_si512(offsets, _mm512_set1_epi32(kPositionFractionMask));
  const __m512i weights =
      _mm512_or_si512(_mm512_maskz_slli_epi32(kAllLanes, f, 16),
                      _mm512_sub_epi32(_mm512_set1_epi32(1 << kPositionFractionBits), f));
  return _mm512_maskz_srai_epi32(kAllLanes, _mm512_madd_epi16(pairs, weights),
                                 kPositionFractionBits);
}
QUAVELOX_TARGET_AVX512 inline void AddToPlanes16(__m512i values, __m512i left, __m512i right,
                                                 int32_t* planeLeft, int32_t* planeRight) {
  _mm512_storeu_si512(
      planeLeft, _mm512_add_epi32(_mm512_loadu_si512(planeLeft), _mm512_madd_epi16(values, left)));
  _mm512_storeu_si512(planeRight, _mm512_add_epi32(_mm512_loadu_si512(planeRight),
                                                   _mm512_madd_epi16(values, right)));
}
QUAVELOX_TARGET_AVX512 inline __m128i Window(const int16_t* base, uint32_t offset) {
  return _mm_loadu_si128(reinterpret_cast<const __m128i*>(base + SampleIndex(offset)));
}
// The pairs of sixteen frames at a step of at most kWindowStep from per-lane windows.
QUAVELOX_TARGET_AVX512 inline __m512i WindowPairs16(const int16_t* base, uint32_t offset,
                                                    uint32_t step, __m512i offsets) {
  __m512i window = _mm512_castsi128_si512(Window(base, offset));
  window = _mm512_inserti32x4(window, Window(base, offset + 4 * step), 1);
  window = _mm512_inserti32x4(window, Window(base, offset + 8 * step), 2);
  window = _mm512_inserti32x4(window, Window(base, offset + 12 * step), 3);
  const __m512i index = _mm512_maskz_srli_epi32(kAllLanes, offsets, kPositionFractionBits);
  const __m512i relative =
      _mm512_sub_epi32(index, _mm512_maskz_shuffle_epi32(kAllLanes, index, _MM_PERM_AAAA));
  const __m512i lowByte = _mm512_maskz_broadcast_i32x4(
      kAllLanes, _mm_setr_epi8(0, 0, 0, 0, 4, 4, 4, 4, 8, 8, 8, 8, 12, 12, 12, 12));
  const __m512i control =
      _mm512_add_epi8(_mm512_shuffle_epi8(_mm512_add_epi32(relative, relative), lowByte),
                      _mm512_set1_epi32(0x03020100));
  return _mm512_shuffle_epi8(window, control);
}
// The pairs of sixteen frames at any step, by scalar loads.
QUAVELOX_TARGET_AVX512 inline __m512i LoadedPairs16(const int16_t* base, uint32_t offset,
                                                    uint32_t step) {
  alignas(64) int32_t pairs[16];
  for (uint32_t k = 0; k < 16; ++k)
    pairs[k] = LoadPair(base + SampleIndex(offset + k * step));
  return _mm512_load_si512(pairs);
}
// The state of a voice's frames between groups: the scalar offset of the next frame and the
// vector of the next sixteen, at the current step.
struct Avx512Cursor {
  uint32_t offset;
  uint32_t step;
  __m512i ramp;     // step * lane
  __m512i offsets;  // offset + ramp
};
QUAVELOX_TARGET_AVX512 inline void SyncOffsets16(Avx512Cursor& c) {
  c.offsets = _mm512_add_epi32(_mm512_set1_epi32(static_cast<int32_t>(c.offset)), c.ramp);
}
QUAVELOX_TARGET_AVX512 inline void SetStep16(Avx512Cursor& c, uint32_t step) {
  c.step = step;
  c.ramp = _mm512_mullo_epi32(_mm512_set1_epi32(static_cast<int32_t>(step)), Lanes16());
  SyncOffsets16(c);
}
template <bool kWindow>
QUAVELOX_TARGET_AVX512 inline void AddGroups16(const int16_t* base, Avx512Cursor& c, __m512i left,
                                               __m512i right, int32_t* planeLeft,
                                               int32_t* planeRight, uint32_t groups) {
  const __m512i advance = _mm512_set1_epi32(static_cast<int32_t>(16 * c.step));
  for (uint32_t g = 0; g < groups; ++g) {
    __m512i pairs;
    if constexpr (kWindow) {
      pairs = WindowPairs16(base, c.offset, c.step, c.offsets);
    } else {
      pairs = LoadedPairs16(base, c.offset, c.step);
    }
    AddToPlanes16(Interpolate16(pairs, c.offsets), left, right, planeLeft + 16 * g,
                  planeRight + 16 * g);
    c.offsets = _mm512_add_epi32(c.offsets, advance);
    c.offset += 16 * c.step;
  }
}
// Frames of a span at the cursor's step and the given gains, any count: whole groups of
// sixteen, then the rest by the AVX2 kernel.
QUAVELOX_TARGET_AVX512 inline void AddFrames16(const int16_t* base, Avx512Cursor& c, int32_t left,
                                               int32_t right, int32_t* planeLeft,
                                               int32_t* planeRight, uint32_t frames) {
  const uint32_t groups = frames / 16, whole = 16 * groups;
  const __m512i gainLeft = GainLanes16(left), gainRight = GainLanes16(right);
  if (c.step <= kWindowStep) {
    AddGroups16<true>(base, c, gainLeft, gainRight, planeLeft, planeRight, groups);
  } else {
    AddGroups16<false>(base, c, gainLeft, gainRight, planeLeft, planeRight, groups);
  }
  if (whole == frames) return;
  Avx2Cursor rest{c.offset, 0, {}, {}};
  SetStep(rest, c.step);
  AddFrames8(base, rest, GainLanes8(left), GainLanes8(right), planeLeft + whole, planeRight + whole,
             frames - whole);
  c.offset = rest.offset;
  SyncOffsets16(c);
}
}  // namespace plane_kernels_detail

struct Avx512PlaneKernel {
  QUAVELOX_TARGET_AVX512 static uint32_t AddSpan(const int16_t* base, uint32_t offset,
                                                 uint32_t step, int32_t left, int32_t right,
                                                 int32_t* planeLeft, int32_t* planeRight,
                                                 uint32_t frames) {
    using namespace plane_kernels_detail;
    Avx512Cursor c{offset, 0, {}, {}};
    SetStep16(c, step);
    AddFrames16(base, c, left, right, planeLeft, planeRight, frames);
    return c.offset;
  }

  QUAVELOX_TARGET_AVX512 static uint32_t AddRun(const int16_t* base, uint32_t offset,
                                                const VoiceBlockPlan* plan, uint32_t first,
                                                uint32_t frames, MixPlanes& planes) {
    using namespace plane_kernels_detail;
    if (frames == 0) return offset;
    Avx512Cursor c{offset, 0, {}, {}};
    SetStep16(c, plan[first / kEnvelopeTickFrames].step);
    const uint32_t end = first + frames;
    for (uint32_t j = first; j < end;) {
      const VoiceBlockPlan& p = plan[j / kEnvelopeTickFrames];
      const uint32_t stop = StretchEnd(plan, j, end);
      if (p.step != c.step) SetStep16(c, p.step);
      AddFrames16(base, c, p.left, p.right, planes.left + j, planes.right + j, stop - j);
      j = stop;
    }
    return c.offset;
  }

  QUAVELOX_TARGET_AVX512 static void AddUnity(const int16_t* samples, int32_t left, int32_t right,
                                              int32_t* planeLeft, int32_t* planeRight,
                                              uint32_t frames) {
    using namespace plane_kernels_detail;
    const __m512i gainLeft = GainLanes16(left), gainRight = GainLanes16(right);
    uint32_t j = 0;
    for (; j + 16 <= frames; j += 16) {
      const __m256i sixteen = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(samples + j));
      AddToPlanes16(_mm512_maskz_cvtepi16_epi32(kAllLanes, sixteen), gainLeft, gainRight,
                    planeLeft + j, planeRight + j);
    }
    if (j < frames) {
      Avx2PlaneKernel::AddUnity(samples + j, left, right, planeLeft + j, planeRight + j,
                                frames - j);
    }
  }

  QUAVELOX_TARGET_AVX512 static void Store(const MixPlanes& planes, int32_t* mix, uint32_t frames) {
    Avx2PlaneKernel::Store(planes, mix, frames);
  }
};
#endif
