// The plane kernels (AVX-512 and AVX2 where the processor has them, SSE2, scalar) against a plain
// per-frame reference over random runs: planned runs, steady spans, looped voices split at their
// wraps (also loops from the first sample), unity runs, and the interleave into the MixBuffer.
// Steps from 0 to 65535, constant or changing per block, gains per block, run starts and lengths
// 0..2205, fractions and samples over the whole int16 range. Sample buffers hold exactly the reads
// the contract allows, so the sanitizer build also catches a read past them; planes are compared in
// full, padding included.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <ostream>
#include <random>
#include <string>
#include <vector>

#include "synth/plane_kernels.h"
#include "synth/plane_kernels_avx512.h"
#include "synth/voice_renderer.h"
#include "units.h"

namespace {
// The longest run a test draws. It must be at least 2205, the largest edge Frames() can return,
// because the tests compute kCallFrames - frames in unsigned arithmetic and a negative result
// would wrap to a huge start frame.
constexpr uint32_t kCallFrames = kMixBufferFrames;
// Rounded up so that a partial last block has its plan entry: 2205 frames in blocks of 32 give 69
// entries, the last for only 29 frames. The references index the plan with a literal 32, so the
// envelope tick has to stay 32 frames.
constexpr uint32_t kBlocks = (kCallFrames + kEnvelopeTickFrames - 1) / kEnvelopeTickFrames;
// Samples a run may read past its last frame's sample, and a unity run past its last frame.
constexpr uint32_t kReadSlack = 8;
// The same reach as kReadSlack, counted from the frame count instead of the last index: 10 frames
// give 17 samples, whose top index 16 is 7 past the last frame's index 9.
constexpr uint32_t kUnitySlack = 7;

// --- The reference: the arithmetic frame by frame. ---

int32_t RefValue(const int16_t* base, uint64_t position) {
  // Positions are fixed point with 10 fraction bits: 2560 is sample 2 with fraction 512, halfway
  // to sample 3.
  const uint64_t i = position >> 10;
  const int32_t f = static_cast<int32_t>(position & 1023);
  const int32_t s0 = base[i], s1 = base[i + 1];
  // The shift rounds toward minus infinity, not toward zero: s0 = 0, s1 = -1, f = 512 gives -512
  // >> 10 = -1. A kernel that truncates would differ on falling slopes. The largest product, 65535
  // * 1023, fits in int32.
  return s0 + (((s1 - s0) * f) >> 10);
}

// Frames are numbered from the start of the call, not of the run, so the plan entry follows from j
// alone: a run with first = 40 begins in block 1 and has 24 frames left there.
uint32_t RefPlannedRun(const int16_t* base, uint32_t offset, const VoiceBlockPlan* plan,
                       uint32_t first, uint32_t frames, MixPlanes& planes) {
  for (uint32_t j = first; j < first + frames; ++j) {
    const VoiceBlockPlan& p = plan[j / 32];
    const int32_t v = RefValue(base, offset);
    // The largest product is -32768 * -32768 = 2^30. With starting sums within 2^20 of zero and
    // one addition per entry in each case, the result stays inside int32.
    planes.left[j] += v * p.left;
    planes.right[j] += v * p.right;
    offset += p.step;
  }
  // The last frame's step is already included, so this is where a following run would start. The
  // tests compare it as well as the planes.
  return offset;
}

// Only positions past the loop's last sample wrap; loopEnd itself, with fraction 0, still plays.
// One unit past it lands at loopEnd + 1 - loopLength, which is 1023 units before the loop's first
// sample. It takes a loop rather than one subtraction because a step of 65535 can cross a
// one-sample loop dozens of times.
uint64_t WrapIntoLoop(uint64_t position, uint64_t loopEnd, uint64_t loopLength) {
  while (position > loopEnd)
    position -= loopLength;
  return position;
}

// The starting position is played as given and wrapping happens only after a step, so a start
// slightly past loopEnd interpolates toward the sample after the loop for one frame.
uint64_t RefLooped(const int16_t* samples, uint64_t position, uint64_t loopEnd, uint64_t loopLength,
                   const VoiceBlockPlan* plan, uint32_t frames, MixPlanes& planes) {
  for (uint32_t j = 0; j < frames; ++j) {
    const VoiceBlockPlan& p = plan[j / 32];
    const int32_t v = RefValue(samples, position);
    planes.left[j] += v * p.left;
    planes.right[j] += v * p.right;
    // Wrapped after the last frame too, so the returned position is at or before loopEnd and can
    // be passed straight into another call.
    position = WrapIntoLoop(position + p.step, loopEnd, loopLength);
  }
  return position;
}

// A loop from the first sample: positions are signed, and the sample before it reads as 0.
int64_t SignedWrap(int64_t position, int64_t loopEnd, int64_t loopLength) {
  // Has to be signed: with a loop of 2048 units ending at 1024, position 1025 wraps to -1023.
  // Compared as unsigned, that value would be far above loopEnd and the subtraction would go on.
  while (position > loopEnd)
    position -= loopLength;
  return position;
}

int64_t RefLoopedFromStart(const int16_t* samples, int64_t position, int64_t loopEnd,
                           int64_t loopLength, const VoiceBlockPlan* plan, uint32_t frames,
                           MixPlanes& planes) {
  for (uint32_t j = 0; j < frames; ++j) {
    const VoiceBlockPlan& p = plan[j / 32];
    // A wrap never goes below -1023, so i is at least -1. For -1023 the shift gives -1 and the
    // mask below gives 1, that is 1/1024 of the way from the silent sample to samples[0].
    const int64_t i = position >> 10;  // arithmetic: -1 before the first sample
    const int32_t f = static_cast<int32_t>(position & 1023);
    // The test keeps the index from reaching samples[-1], which lies outside the buffer; samples[i
    // + 1] is then samples[0].
    const int32_t s0 = i < 0 ? 0 : samples[i], s1 = samples[i + 1];
    const int32_t v = s0 + (((s1 - s0) * f) >> 10);
    planes.left[j] += v * p.left;
    planes.right[j] += v * p.right;
    position = SignedWrap(position + p.step, loopEnd, loopLength);
  }
  return position;
}

// --- The kernels under test, each entry point compiled as the renderer would call it. ---

struct KernelCalls {
  // Also becomes the suffix of the test names, so it must be unique and made of characters
  // GoogleTest accepts there.
  const char* name;
  // A function rather than a flag, so that the processor is asked when a test sets up and not
  // while the table is built.
  bool (*available)();
  // Takes one step and one pair of gains, with plane pointers already moved to the first frame;
  // returns the offset after the run.
  uint32_t (*span)(const int16_t*, uint32_t, uint32_t, int32_t, int32_t, int32_t*, int32_t*,
                   uint32_t);
  // Takes the whole planes plus the first frame, since the frame number also selects the plan
  // block.
  uint32_t (*planned)(const int16_t*, uint32_t, const VoiceBlockPlan*, uint32_t, uint32_t,
                      MixPlanes&);
  // The loop length is used only by the wrap callback that the wrapper builds; AddLoopedFrames
  // itself is handed loopEnd and that callback.
  uint64_t (*looped)(const int16_t*, uint64_t, uint64_t, uint64_t, const VoiceBlockPlan*, uint32_t,
                     MixPlanes&);
  // Positions before the first sample travel as the two's complement uint64 of a negative number;
  // the caller casts the result back to signed.
  uint64_t (*loopedFromStart)(const int16_t*, uint64_t, uint64_t, uint64_t, const VoiceBlockPlan*,
                              uint32_t, MixPlanes&);
  // Returns nothing because a unity run moves exactly one sample a frame, leaving no fraction to
  // carry on.
  void (*unity)(const int16_t*, int32_t, int32_t, int32_t*, int32_t*, uint32_t);
  void (*store)(const MixPlanes&, int32_t*, uint32_t);
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// KernelCalls. Without it a parameter would be printed as the raw bytes of its pointers.
void PrintTo(const KernelCalls& calls, std::ostream* out) {
  *out << calls.name;
}

// The entry points of one kernel, each compiled with `target` (the instruction set the kernel
// needs, empty for the portable ones) and everything inlined into it, as the renderer calls them.
#define QUAVELOX_KERNEL_CALLS(Name, Kernel, target, available)                                     \
  struct Name {                                                                                    \
    static bool Available() { return available; }                                                  \
    target static uint32_t Span(const int16_t* base, uint32_t offset, uint32_t step, int32_t left, \
                                int32_t right, int32_t* planeLeft, int32_t* planeRight,            \
                                uint32_t frames) {                                                 \
      return Kernel::AddSpan(base, offset, step, left, right, planeLeft, planeRight, frames);      \
    }                                                                                              \
    target __attribute__((flatten)) static uint32_t Planned(const int16_t* base, uint32_t offset,  \
                                                            const VoiceBlockPlan* plan,            \
                                                            uint32_t first, uint32_t frames,       \
                                                            MixPlanes& planes) {                   \
      return AddPlannedRun<Kernel>(base, offset, plan, first, frames, planes);                     \
    }                                                                                              \
    target __attribute__((flatten)) static uint64_t Looped(const int16_t* samples,                 \
                                                           uint64_t position, uint64_t loopEnd,    \
                                                           uint64_t loopLength,                    \
                                                           const VoiceBlockPlan* plan,             \
                                                           uint32_t frames, MixPlanes& planes) {   \
      return AddLoopedFrames<Kernel>(                                                              \
          samples, position, loopEnd, plan, frames, planes,                                        \
          [&](uint64_t p) { return WrapIntoLoop(p, loopEnd, loopLength); });                       \
    }                                                                                              \
    target __attribute__((flatten)) static uint64_t LoopedFromStart(                               \
        const int16_t* samples, uint64_t position, uint64_t loopEnd, uint64_t loopLength,          \
        const VoiceBlockPlan* plan, uint32_t frames, MixPlanes& planes) {                          \
      return AddLoopedFrames<Kernel, true>(                                                        \
          samples, position, loopEnd, plan, frames, planes, [&](uint64_t p) {                      \
            return static_cast<uint64_t>(SignedWrap(static_cast<int64_t>(p),                       \
                                                    static_cast<int64_t>(loopEnd),                 \
                                                    static_cast<int64_t>(loopLength)));            \
          });                                                                                      \
    }                                                                                              \
    target static void Unity(const int16_t* samples, int32_t left, int32_t right,                  \
                             int32_t* planeLeft, int32_t* planeRight, uint32_t frames) {           \
      Kernel::AddUnity(samples, left, right, planeLeft, planeRight, frames);                       \
    }                                                                                              \
    target static void Store(const MixPlanes& planes, int32_t* mix, uint32_t frames) {             \
      Kernel::Store(planes, mix, frames);                                                          \
    }                                                                                              \
    static constexpr KernelCalls Entry(const char* name) {                                         \
      return {name, Available, Span, Planned, Looped, LoopedFromStart, Unity, Store};              \
    }                                                                                              \
  }

// The empty third argument leaves the functions without a target attribute. The macro ends at the
// closing brace of the struct, so the semicolon here is required.
QUAVELOX_KERNEL_CALLS(ScalarCalls, ScalarPlaneKernel, , true);
#if defined(__SSE2__)
// Needs no run-time check: __SSE2__ means the whole file is already compiled for SSE2.
QUAVELOX_KERNEL_CALLS(Sse2Calls, Sse2PlaneKernel, , true);
#endif
#if defined(QUAVELOX_HAS_AVX2_PLANE_KERNEL)
// Here the build can produce the code even when the processor running the tests can't execute it,
// so availability is decided at run time.
QUAVELOX_KERNEL_CALLS(Avx2Calls, Avx2PlaneKernel, QUAVELOX_TARGET_AVX2,
                      RenderKernelAvailable(RenderKernel::kAvx2));
#endif
#if defined(QUAVELOX_HAS_AVX512_PLANE_KERNEL)
QUAVELOX_KERNEL_CALLS(Avx512Calls, Avx512PlaneKernel, QUAVELOX_TARGET_AVX512,
                      RenderKernelAvailable(RenderKernel::kAvx512));
#endif

// The guards must match those around the structs above, or an entry would name a type that was
// never declared.
const KernelCalls kKernels[] = {
    ScalarCalls::Entry("Scalar"),
#if defined(__SSE2__)
    Sse2Calls::Entry("Sse2"),
#endif
#if defined(QUAVELOX_HAS_AVX2_PLANE_KERNEL)
    Avx2Calls::Entry("Avx2"),
#endif
#if defined(QUAVELOX_HAS_AVX512_PLANE_KERNEL)
    Avx512Calls::Entry("Avx512"),
#endif
};

// --- Random cases. ---

class Cases {
 public:
  // Each test passes a fixed seed, so a failing case number can be reached again. The standard
  // fixes the output of mt19937 but not of uniform_int_distribution, so the cases may differ
  // between standard libraries.
  explicit Cases(uint32_t seed) : rng_(seed) {}

  // Both ends are inclusive, and lo must not exceed hi.
  uint32_t Uniform(uint32_t lo, uint32_t hi) {
    return std::uniform_int_distribution<uint32_t>(lo, hi)(rng_);
  }
  // n must be at least 1; with 0, n - 1 would wrap to the largest uint32_t.
  bool OneIn(uint32_t n) { return Uniform(0, n - 1) == 0; }

  // A third of the draws are edges around groups of 8 and blocks of 32, a third are short runs of
  // up to 80 frames, and the rest cover the whole range, where short runs would seldom turn up.
  // Zero frames is a valid result that each kernel must handle.
  uint32_t Frames() {
    static constexpr uint32_t kEdges[] = {0, 1, 2, 7, 8, 9, 15, 31, 32, 33, 63, 65, 882, 2205};
    switch (Uniform(0, 2)) {
      case 0:
        return kEdges[Uniform(0, std::size(kEdges) - 1)];
      case 1:
        return Uniform(0, 80);
      default:
        return Uniform(0, kCallFrames);
    }
  }

  // 1024 is one sample per frame. Smaller steps read the same pair of samples repeatedly, larger
  // ones skip samples.
  uint32_t Step() {
    static constexpr uint32_t kEdges[] = {0,    1,    1023, 1024, 1025, 2047,
                                          2048, 2049, 3000, 4096, 65535};
    switch (Uniform(0, 4)) {
      case 0:
        return kEdges[Uniform(0, std::size(kEdges) - 1)];
      case 1:
        return Uniform(0, 1023);
      case 2:
      // Shares the next branch, giving steps from 1024 to 2048 two draws in five.
      case 3:
        return Uniform(1024, 2048);
      default:
        return Uniform(2049, 65535);
    }
  }

  // The narrow range is 0 to 255; the wide one covers all of int16, negative gains included. The
  // cast comes before the subtraction so that it is done in signed arithmetic.
  int32_t Gain(bool wide) {
    return wide ? static_cast<int32_t>(Uniform(0, 65535)) - 32768
                : static_cast<int32_t>(Uniform(0, 255));
  }

  // Steps constant, changing every few blocks by a little (vibrato), or anything per block;
  // gains constant, decaying by one a block, or anything per block.
  void Plan(VoiceBlockPlan* plan, uint32_t maxStep = 65535) {
    // Step and gain modes are drawn separately, so all nine combinations occur, such as a vibrato
    // step with constant gains.
    const uint32_t stepMode = Uniform(0, 2), gainMode = Uniform(0, 2);
    const bool wide = OneIn(5);
    uint32_t step = std::min(Step(), maxStep);
    int32_t left = Gain(wide), right = Gain(wide);
    const uint32_t every = Uniform(1, 4);
    for (uint32_t b = 0; b < kBlocks; ++b) {
      if (stepMode == 1 && b % every == 0) {
        // Widened to 64 bits because the change can be negative: 2 + 1 - 4 = -1 clamps to 0, where
        // unsigned arithmetic would wrap to a huge step and clamp to maxStep. Block 0 already
        // takes a change, since 0 % every is 0.
        step = std::clamp<int64_t>(int64_t{step} + Uniform(0, 8) - 4, 0, maxStep);
      } else if (stepMode == 2) {
        step = std::min(Step(), maxStep);
      }
      if (gainMode == 1) {
        // Stops at 0, and a negative wide gain jumps there at once: max(0, -5 - 1) = 0. Block 0 is
        // already one below the drawn gain.
        left = std::max(0, left - 1);
        right = std::max(0, right - 1);
      } else if (gainMode == 2) {
        left = Gain(wide);
        right = Gain(wide);
      }
      plan[b] = {step, left, right};
    }
  }

  // Noise over the whole int16 range, full-scale swings between extremes, or a smooth ramp.
  void Fill(int16_t* samples, size_t count) {
    const uint32_t mode = Uniform(0, 2);
    for (size_t i = 0; i < count; ++i) {
      if (mode == 0) {
        // The subtraction wraps in unsigned arithmetic, but narrowing keeps the low 16 bits, so a
        // draw of 0 becomes -32768 and 65535 becomes 32767.
        samples[i] = static_cast<int16_t>(Uniform(0, 65535) - 32768);
      } else if (mode == 1) {
        // Neighbouring extremes differ by 65535, which does not fit in 16 bits, so a kernel that
        // formed the difference in int16 would fail here.
        samples[i] = OneIn(2) ? int16_t{-32768} : int16_t{32767};
      } else {
        // Rises by 97 a sample and starts over about every 676 samples: index 675 gives 32707,
        // index 676 gives -32732.
        samples[i] = static_cast<int16_t>(static_cast<int32_t>(i * 97 % 65536) - 32768);
      }
    }
  }

  // Fills the padding as well, so a kernel that writes outside its run changes a known value.
  // Nonzero sums also expose one that stores where it should add. The bound of 2^20 leaves room in
  // int32 for a product of 2^30.
  void FillPlanes(MixPlanes& planes) {
    for (int j = 0; j < kPlaneFrames; ++j) {
      planes.left[j] = static_cast<int32_t>(Uniform(0, 1u << 21)) - (1 << 20);
      planes.right[j] = static_cast<int32_t>(Uniform(0, 1u << 21)) - (1 << 20);
    }
  }

 private:
  std::mt19937 rng_;
};

// The first differing plane entry, or an empty string.
std::string PlaneDifference(const MixPlanes& got, const MixPlanes& want) {
  for (int j = 0; j < kPlaneFrames; ++j) {
    if (got.left[j] != want.left[j] || got.right[j] != want.right[j]) {
      return "frame " + std::to_string(j) + ": left " + std::to_string(got.left[j]) + " want " +
             std::to_string(want.left[j]) + ", right " + std::to_string(got.right[j]) + " want " +
             std::to_string(want.right[j]);
    }
  }
  // Callers treat the empty string as equality.
  return "";
}

// Lists the blocks the run touches: first = 40 with 30 frames covers frames 40 to 69, so blocks 1
// and 2.
std::string PlanText(const VoiceBlockPlan* plan, uint32_t first, uint32_t frames) {
  std::string text;
  for (uint32_t b = first / 32; b * 32 < first + frames; ++b) {
    text += " [" + std::to_string(plan[b].step) + " " + std::to_string(plan[b].left) + " " +
            std::to_string(plan[b].right) + "]";
  }
  return text;
}

// Exactly the samples a run from base may read, to its last frame's sample + 8; none when it has
// no frame.
std::vector<int16_t> RunSamples(Cases& cases, uint32_t offset, const VoiceBlockPlan* plan,
                                uint32_t first, uint32_t frames) {
  // Follows the position up to the last frame without adding that frame's own step. From offset 0
  // with step 1024, 3 frames end at 2048, giving 2 + 8 = 10 samples. Writing j + 1 < first +
  // frames also avoids computing frames - 1 for an empty run.
  uint64_t last = offset;
  for (uint32_t j = first; j + 1 < first + frames; ++j)
    last += plan[j / 32].step;
  std::vector<int16_t> samples(frames == 0 ? 0 : (last >> 10) + kReadSlack);
  cases.Fill(samples.data(), samples.size());
  return samples;
}

// Each case gives both planes the same starting sums, lets the reference add into want_ and the
// kernel into got_, then compares every entry. Cases and plans are drawn from one generator per
// test, so adding or removing a draw changes all the cases after it.
class PlaneKernels : public testing::TestWithParam<KernelCalls> {
 protected:
  void SetUp() override {
    // A skip in SetUp keeps the test body from running, where the kernel's instructions would
    // fault on a processor that lacks them.
    if (!GetParam().available()) GTEST_SKIP() << "the processor lacks this kernel";
  }
  // Both planes start from the same random sums.
  void FillPlanes(Cases& cases) {
    cases.FillPlanes(*got_);
    *want_ = *got_;
  }
  // GoogleTest builds a new fixture for each test, but the cases within a test share these planes,
  // so each case must refill them first.
  std::unique_ptr<MixPlanes> got_ = std::make_unique<MixPlanes>();
  std::unique_ptr<MixPlanes> want_ = std::make_unique<MixPlanes>();
};

TEST_P(PlaneKernels, PlannedRunsMatchTheReference) {
  Cases cases(20240614);
  VoiceBlockPlan plan[kBlocks];
  for (int c = 0; c < 4000; ++c) {
    const uint32_t frames = cases.Frames();
    // Keeps first + frames within the call, and so within both the planes and the plan.
    const uint32_t first = cases.Uniform(0, kCallFrames - frames);
    // A fraction as the renderer passes it, or a larger offset into a longer base.
    const uint32_t offset = cases.OneIn(10) ? cases.Uniform(0, 1u << 20) : cases.Uniform(0, 1023);
    cases.Plan(plan);
    const std::vector<int16_t> samples = RunSamples(cases, offset, plan, first, frames);
    FillPlanes(cases);
    const uint32_t wantOffset = RefPlannedRun(samples.data(), offset, plan, first, frames, *want_);
    const uint32_t gotOffset =
        GetParam().planned(samples.data(), offset, plan, first, frames, *got_);
    const std::string difference = PlaneDifference(*got_, *want_);
    // Correct sums are not enough: a wrong returned offset would make the next run start at the
    // wrong place.
    if (!difference.empty() || gotOffset != wantOffset) {
      FAIL() << "case " << c << ": first " << first << " frames " << frames << " offset " << offset
             << " -> " << gotOffset << " want " << wantOffset << "; " << difference << "; plan"
             << PlanText(plan, first, frames);
    }
  }
}

// One step and one pair of gains for the whole run, as a one-shot voice plays.
TEST_P(PlaneKernels, SpansMatchTheReference) {
  Cases cases(4242);
  VoiceBlockPlan plan[kBlocks];
  for (int c = 0; c < 3000; ++c) {
    const uint32_t frames = cases.Frames();
    const uint32_t first = cases.Uniform(0, kCallFrames - frames);
    const uint32_t offset = cases.Uniform(0, 1023);
    const bool wide = cases.OneIn(5);
    // Braces evaluate their initialisers from left to right, so the step and the two gains are
    // drawn in a fixed order; function call arguments would not guarantee that.
    const VoiceBlockPlan steady{cases.Step(), cases.Gain(wide), cases.Gain(wide)};
    // The plan is for the reference alone; filling every block makes it steady wherever the run
    // starts.
    std::fill(std::begin(plan), std::end(plan), steady);
    const std::vector<int16_t> samples = RunSamples(cases, offset, plan, first, frames);
    FillPlanes(cases);
    const uint32_t wantOffset = RefPlannedRun(samples.data(), offset, plan, first, frames, *want_);
    // The span takes no first frame, so the plane pointers are moved instead.
    const uint32_t gotOffset =
        GetParam().span(samples.data(), offset, steady.step, steady.left, steady.right,
                        got_->left + first, got_->right + first, frames);
    const std::string difference = PlaneDifference(*got_, *want_);
    if (!difference.empty() || gotOffset != wantOffset) {
      FAIL() << "case " << c << ": first " << first << " frames " << frames << " offset " << offset
             << " step " << steady.step << " gains " << steady.left << " " << steady.right << " -> "
             << gotOffset << " want " << wantOffset << "; " << difference;
    }
  }
}

TEST_P(PlaneKernels, LoopedVoicesMatchTheReference) {
  Cases cases(7031);
  VoiceBlockPlan plan[kBlocks];
  for (int c = 0; c < 1500; ++c) {
    // Loops shorter than a step, of a few steps, and longer than a call. A wrap may land up to
    // 1023/1024 sample before the loop's start, so the loop starts at sample 1 or later.
    const uint32_t lengthSamples = cases.OneIn(3)   ? cases.Uniform(1, 70)
                                   : cases.OneIn(2) ? cases.Uniform(70, 3000)
                                                    : cases.Uniform(3000, 200000);
    // A quarter of the loops start at sample 1, the lowest start allowed here, where a wrap can
    // read sample 0.
    const uint64_t loopStart = PositionOfSample(cases.OneIn(4) ? 1 : cases.Uniform(1, 5000));
    const uint64_t loopLength = PositionOfSample(lengthSamples);
    // The position of the last sample itself, not of the one after it: a one-sample loop has
    // loopEnd equal to loopStart.
    const uint64_t loopEnd = loopStart + loopLength - kUnityStep;  // its last sample
    // May lie up to 1023 units past loopEnd, between the last sample and the one after it. The
    // first frame plays there unwrapped, so kernel and reference must agree on that case too.
    const uint64_t position = loopStart + cases.Uniform(0, static_cast<uint32_t>(loopLength - 1));
    const uint32_t frames = cases.Frames();
    cases.Plan(plan);
    // Every position stays within the loop: reads end before its last sample + 8.
    std::vector<int16_t> samples(SampleIndex(loopEnd) + kReadSlack);
    cases.Fill(samples.data(), samples.size());
    FillPlanes(cases);
    const uint64_t wantPosition =
        RefLooped(samples.data(), position, loopEnd, loopLength, plan, frames, *want_);
    const uint64_t gotPosition =
        GetParam().looped(samples.data(), position, loopEnd, loopLength, plan, frames, *got_);
    const std::string difference = PlaneDifference(*got_, *want_);
    // The plan starts at frame 0 here, because a looped call always covers the mix from its
    // beginning.
    if (!difference.empty() || gotPosition != wantPosition) {
      FAIL() << "case " << c << ": loop " << loopStart << ".." << loopEnd << " position "
             << position << " frames " << frames << " -> " << gotPosition << " want "
             << wantPosition << "; " << difference << "; plan" << PlanText(plan, 0, frames);
    }
  }
}

// Loops from the first sample, where a wrap may land up to 1023/1024 sample before it; steps up
// to and past the loop's length.
TEST_P(PlaneKernels, LoopsFromTheFirstSampleReadZeroBeforeIt) {
  Cases cases(1811);
  VoiceBlockPlan plan[kBlocks];
  int before = 0;  // frames that started before the first sample, over all cases
  for (int c = 0; c < 1500; ++c) {
    const uint32_t lengthSamples = cases.OneIn(2) ? cases.Uniform(1, 70) : cases.Uniform(70, 5000);
    const int64_t loopLength = static_cast<int64_t>(PositionOfSample(lengthSamples));
    // Signed and possibly 0: a one-sample loop ends at its only sample, so each nonzero fraction
    // wraps to before the start.
    const int64_t loopEnd = loopLength - kUnityStep;
    const int64_t position = cases.Uniform(0, static_cast<uint32_t>(loopLength - 1));
    const uint32_t frames = cases.Frames();
    cases.Plan(plan);
    std::vector<int16_t> samples(SampleIndex(loopEnd) + kReadSlack);
    cases.Fill(samples.data(), samples.size());
    FillPlanes(cases);
    // Walks the same positions as the reference without mixing, only to count the frames that
    // begin before the first sample.
    int64_t p = position;
    for (uint32_t j = 0; j < frames; ++j) {
      before += p < 0;
      p = SignedWrap(p + plan[j / 32].step, loopEnd, loopLength);
    }
    const int64_t wantPosition =
        RefLoopedFromStart(samples.data(), position, loopEnd, loopLength, plan, frames, *want_);
    const uint64_t gotPosition = GetParam().loopedFromStart(
        samples.data(), static_cast<uint64_t>(position), static_cast<uint64_t>(loopEnd),
        static_cast<uint64_t>(loopLength), plan, frames, *got_);
    const std::string difference = PlaneDifference(*got_, *want_);
    if (!difference.empty() || static_cast<int64_t>(gotPosition) != wantPosition) {
      FAIL() << "case " << c << ": loop 0.." << loopEnd << " position " << position << " frames "
             << frames << " -> " << static_cast<int64_t>(gotPosition) << " want " << wantPosition
             << "; " << difference << "; plan" << PlanText(plan, 0, frames);
    }
  }
  // Shows that the random cases do reach the zero sample; without this the test could pass while
  // never playing a negative position.
  EXPECT_GT(before, 1000);
}

// At one sample per frame with no fraction there is nothing to interpolate, so the expected sum is
// the sample times the gain.
TEST_P(PlaneKernels, UnityRunsMatchTheReference) {
  Cases cases(99);
  for (int c = 0; c < 1000; ++c) {
    const uint32_t frames = cases.Frames();
    const uint32_t first = cases.Uniform(0, kCallFrames - frames);
    const bool wide = cases.OneIn(4);
    const int32_t left = cases.Gain(wide), right = cases.Gain(wide);
    std::vector<int16_t> samples(frames + kUnitySlack);
    cases.Fill(samples.data(), samples.size());
    FillPlanes(cases);
    for (uint32_t j = 0; j < frames; ++j) {
      want_->left[first + j] += samples[j] * left;
      want_->right[first + j] += samples[j] * right;
    }
    GetParam().unity(samples.data(), left, right, got_->left + first, got_->right + first, frames);
    const std::string difference = PlaneDifference(*got_, *want_);
    if (!difference.empty()) {
      FAIL() << "case " << c << ": first " << first << " frames " << frames << " gains " << left
             << " " << right << "; " << difference;
    }
  }
}

// Only got_ is used here, as the input: the result is checked directly against it, left in the
// even entries and right in the odd ones.
TEST_P(PlaneKernels, StoreInterleavesExactlyTheCallsFrames) {
  Cases cases(5);
  for (int c = 0; c < 300; ++c) {
    const uint32_t frames = cases.Frames();
    cases.FillPlanes(*got_);
    // Two guard entries after the call's frames must keep their value.
    std::vector<int32_t> mix(2 * frames + 2, 0x5A5A5A5A);
    GetParam().store(*got_, mix.data(), frames);
    for (uint32_t j = 0; j < frames; ++j) {
      ASSERT_EQ(mix[2 * j], got_->left[j]) << "frames " << frames << " frame " << j;
      ASSERT_EQ(mix[2 * j + 1], got_->right[j]) << "frames " << frames << " frame " << j;
    }
    // With 0 frames these are entries 0 and 1, so an empty call must write nothing at all.
    ASSERT_EQ(mix[2 * frames], 0x5A5A5A5A) << "frames " << frames;
    ASSERT_EQ(mix[2 * frames + 1], 0x5A5A5A5A) << "frames " << frames;
  }
}

// Runs each PlaneKernels test once per table entry, so a kernel added to kKernels gets them all.
INSTANTIATE_TEST_SUITE_P(Kernels, PlaneKernels, testing::ValuesIn(kKernels),
                         [](const testing::TestParamInfo<KernelCalls>& info) {
                           return std::string(info.param.name);
                         });

// The planes start at 7 so that both an entry left uncleared and one cleared too far show up. One
// frame must zero entries 0 to 8 and leave entry 9 at 7.
TEST(PlaneClear, ZeroesTheCallsFramesAndTheGroupAfterThem) {
  auto planes = std::make_unique<MixPlanes>();
  for (const uint32_t frames : {0u, 1u, 882u, 2205u}) {
    std::fill(std::begin(planes->left), std::end(planes->left), 7);
    std::fill(std::begin(planes->right), std::end(planes->right), 7);
    ClearPlanes(*planes, frames);
    // The extra group of 8 is cut off where it would pass the end of the plane.
    const uint32_t cleared = std::min<uint32_t>(kPlaneFrames, frames + 8);
    for (uint32_t j = 0; j < kPlaneFrames; ++j) {
      const int32_t want = j < cleared ? 0 : 7;
      ASSERT_EQ(planes->left[j], want) << "frames " << frames << " entry " << j;
      ASSERT_EQ(planes->right[j], want) << "frames " << frames << " entry " << j;
    }
  }
}
}  // namespace
