// The master stage: conversion and rounding, the echo recursion, path choice, ring wrap and the
// echo index.
#include "mix/master_mix.h"
#include "engine/exported_engine.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>

#include "mix_fixture.h"

namespace {

// Every case runs on each kernel: the processor's best one and the portable fallback.
class MasterMixTest : public MixBlocks, public testing::WithParamInterface<MixKernel> {
 protected:
  void SetUp() override {
    MixBlocks::SetUp();
    if (!SelectMixKernel(GetParam())) GTEST_SKIP() << "the processor lacks this kernel";
  }
  void TearDown() override {
    SelectMixKernel(MixKernelAvailable(MixKernel::kAvx2) ? MixKernel::kAvx2 : MixKernel::kFallback);
    MixBlocks::TearDown();
  }
};

struct DirectCase {
  float volume;
  int32_t entry;
  int16_t expected;
};

TEST_P(MasterMixTest, DirectPathShiftsScalesRoundsOnceAndClips) {
  const DirectCase cases[] = {
      {1.0f, 1000000, 3906},
      {1.0f, -1000000, -3907},  // the shift rounds toward minus infinity
      {0.5f, 1000, 1},          // a = 3, v = 1.5, truncated
      {0.5f, -1000, -2},        // a = -4, v = -2.0
      {1.0f, 10000000, 32767},
      {1.0f, -10000000, -32768},
      {1.0f, INT32_MAX, 32767},
      {1.0f, INT32_MIN, -32768},
      {0.0f, 10000000, 0},
      // The exact product lies just below an integer and rounds up to it in single precision;
      // truncating the double directly would give one less.
      {0x1.b97c62p-1f, 10935 * 256, 9429},
      {0x1.ff4062p-1f, -19153 * 256, -19125},
      // Volumes no setter stores: products beyond the 32-bit range, and not a number (0 x inf
      // too), clip as Clip does.
      {1e30f, 1000000, 32767},
      {1e30f, -1000000, -32768},
      {NAN, 1000000, -32768},
      {INFINITY, 256, 32767},
      {INFINITY, 5, -32768},
  };
  for (const DirectCase& c : cases) {
    SCOPED_TRACE(testing::Message() << c.volume << " x " << c.entry);
    Settings(c.volume, 0.0f, 0, 0);
    echo.echoIndex = 0;
    // Enough samples for the kernels' widest groups and the rest one by one; the right samples
    // of the first frame take another value.
    constexpr int kFrames = 21;
    std::fill(mix.begin(), mix.begin() + 2 * kFrames, c.entry);
    mix[1] = -c.entry / 2;
    Mix(kFrames, 0);
    for (int k = 0; k < 2 * kFrames; ++k) {
      if (k == 1) continue;
      EXPECT_EQ(ring[k], c.expected) << "sample " << k;
      EXPECT_EQ(input[k], c.expected) << "sample " << k;
      EXPECT_EQ(output[k], c.expected) << "sample " << k;  // both histories alike
    }
    EXPECT_EQ(ring[1], Clip(static_cast<float>(mix[1] >> 8) * c.volume));
    EXPECT_EQ(ring[1], output[1]);
  }
}

struct EchoCase {
  float gain;
  uint16_t delay;
  uint16_t echoIndex;
  int16_t pastInput, pastOutput;  // the histories at r
  int16_t s;                      // this sample after volume and clipping
  int16_t expected;
};

TEST_P(MasterMixTest, EchoPathComputesAllPassSample) {
  const EchoCase cases[] = {
      {0.5f, 4, 10, 20, 100, 40, 50},  // 20 + 0.5 x (100 - 40)
      {0.5f, 4, 2, 20, 100, 40, 50},   // r wraps back to 1998
      {1.0f, 4, 10, 30000, 32000, -10000, 32767},
      {1.0f, 4, 10, -30000, -32000, 10000, -32768},
      {0.5f, 3, 11, 20, 100, 40, 50},  // odd delay: the right sample echoes a left one
      // Rounded once to single precision from double: 642.99999 becomes 643, and 1689.99988
      // stays below 1690, where single-precision arithmetic would reach it.
      {0x1.715a64p-1f, 4, 10, -12016, 15403, -2145, 643},
      {0x1.ccd3b6p-1f, 4, 10, -5136, 18847, 11263, 1689},
  };
  for (const EchoCase& c : cases) {
    SCOPED_TRACE(testing::Message()
                 << "gain " << c.gain << " delay " << c.delay << " at " << c.echoIndex);
    Reset();
    Settings(1.0f, c.gain, c.delay, 0);
    echo.echoIndex = c.echoIndex & ~1;
    const int k = c.echoIndex & 1;  // the sample of the frame under test
    const int r = (c.echoIndex + kEchoSamples - c.delay) % kEchoSamples;
    input[r] = c.pastInput;
    output[r] = c.pastOutput;
    mix[k] = c.s * 256;
    Mix(1, 100);
    EXPECT_EQ(ring[100 + k], c.expected);
    EXPECT_EQ(output[c.echoIndex], c.expected);
    EXPECT_EQ(input[c.echoIndex], c.s);
  }
}

// Gains no setter stores, over whole groups of the kernels: an echo term beyond the 32-bit range
// clips as Clip does, upward to 32767 and downward to -32768, and not a number gives -32768.
TEST_P(MasterMixTest, EchoOfAnyGainClipsAsClipDoes) {
  struct Case {
    float gain;
    int16_t pastOutput;
    int16_t expected;
  };
  const Case cases[] = {
      {1e30f, 100, 32767}, {1e30f, -100, -32768}, {INFINITY, 100, 32767},
      {NAN, 100, -32768},  {1e30f, 0, 0},  // 0 + 1e30 x 0
  };
  constexpr uint16_t kDelay = 441;
  constexpr int kFrames = 20;
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "gain " << c.gain << " past output " << c.pastOutput);
    Reset();
    Settings(1.0f, c.gain, kDelay, 0);
    echo.echoIndex = 1000;
    std::fill(output.begin() + 1000 - kDelay, output.begin() + 1000 - kDelay + 2 * kFrames,
              c.pastOutput);
    Mix(kFrames, 0);  // every sample 0 after volume, every past input 0
    for (int k = 0; k < 2 * kFrames; ++k)
      ASSERT_EQ(ring[k], c.expected) << "sample " << k;
  }
}

TEST_P(MasterMixTest, DelayZeroAndFullLengthReadTheSlotBeingWritten) {
  for (uint16_t delay : {uint16_t{0}, uint16_t{2000}}) {
    SCOPED_TRACE(delay);
    Reset();
    Settings(1.0f, 0.5f, delay, 0);
    echo.echoIndex = 6;
    output[6] = 100;  // the output of 2000 samples ago
    mix[0] = 40 * 256;
    Mix(1, 0);
    EXPECT_EQ(ring[0], 70);  // s + 0.5 x (100 - s)
  }
}

// An impulse through the all-pass section: -g x at once, then (1 - g^2) x after D samples, then
// each later echo g times the one before, through histories written by earlier samples and
// earlier calls.
TEST_P(MasterMixTest, ImpulseResponseFollowsRecursionAcrossCalls) {
  Settings(1.0f, 0.5f, 4, 0);
  mix[0] = 1000 * 256;
  Mix(4, 0);  // samples 0..7
  mix[0] = 0;
  Mix(6, 8);  // samples 8..19
  const int16_t expected[20] = {-500, 0, 0,   0, 750, 0, 0,  0, 375, 0,
                                0,    0, 187, 0, 0,   0, 93, 0, 0,   0};
  for (int n = 0; n < 20; ++n)
    EXPECT_EQ(ring[n], expected[n]) << "sample " << n;
}

TEST_P(MasterMixTest, OnlyMuteValueOneOrZeroGainSelectsDirectPath) {
  struct {
    float gain;
    int32_t reverbMute;
    bool echo;
  } const cases[] = {
      {0.0f, 0, false}, {0.5f, 0, true}, {0.5f, 1, false}, {0.5f, 2, true}, {0.5f, -1, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "gain " << c.gain << " mute " << c.reverbMute);
    Reset();
    Settings(1.0f, c.gain, 4, c.reverbMute);
    echo.echoIndex = 4;
    input[0] = 20;
    output[0] = 100;
    mix[0] = 40 * 256;
    Mix(1, 0);
    EXPECT_EQ(ring[0], c.echo ? 50 : 40);
  }
}

TEST_P(MasterMixTest, RingIndexWrapsAtItsEnd) {
  for (int k = 0; k < 4; ++k)
    mix[k] = (k + 1) * 256;
  ring.assign(kRingSamples, -7);
  Mix(2, 8818);
  EXPECT_EQ(ring[8818], 1);
  EXPECT_EQ(ring[8819], 2);
  EXPECT_EQ(ring[0], 3);
  EXPECT_EQ(ring[1], 4);
  EXPECT_EQ(ring[2], -7);
  EXPECT_EQ(ring[8817], -7);
}

TEST_P(MasterMixTest, ZeroFramesChangesNothing) {
  Settings(1.0f, 0.5f, 4, 0);
  mix[0] = 1000 * 256;
  echo.echoIndex = 8;
  Mix(0, 0);
  EXPECT_EQ(echo.echoIndex, 8);
  EXPECT_EQ(ring, std::vector<int16_t>(kRingSamples, 0));
  EXPECT_EQ(input, std::vector<int16_t>(kEchoSamples, 0));
  EXPECT_EQ(output, std::vector<int16_t>(kEchoSamples, 0));
}

TEST_P(MasterMixTest, EchoIndexReturnsAfterThousandFramesOnEitherPath) {
  for (float gain : {0.0f, 0.5f}) {
    SCOPED_TRACE(gain);
    Settings(1.0f, gain, 441, 0);
    echo.echoIndex = 1234;
    Mix(1000, 0);
    EXPECT_EQ(echo.echoIndex, 1234);
    Mix(2205, 0);  // 4410 samples: 410 slots on
    EXPECT_EQ(echo.echoIndex, 1644);
  }
}

TEST_P(MasterMixTest, OutOfRangeArgumentsStayInsideTheBlocks) {
  // Under the sanitizers a read or write past any block fails this test.
  Settings(1.0f, 0.5f, 4, 0);
  ExportedSettings().reverbDelay = 60000;  // never stored by a setter; read as 2000
  Mix(65535, 65535);
  EXPECT_LT(echo.echoIndex, kEchoSamples);
  EXPECT_EQ(echo.echoIndex, (2 * kMixBufferFrames) % kEchoSamples);
}

// The stage's steps one sample at a time, kept apart from the engine's blocked and vectorized
// loops: both must agree on every output sample and history slot.
struct ReferenceStage {
  std::vector<int16_t> input = std::vector<int16_t>(kEchoSamples, 0);
  std::vector<int16_t> output = std::vector<int16_t>(kEchoSamples, 0);
  int echoIndex = 0;

  static int16_t ClipReference(float x) {
    if (x > 32767.0f) return 32767;
    if (x < -32768.0f) return -32768;
    return static_cast<int16_t>(x);
  }

  void Mix(const std::vector<int32_t>& mix, int frames, std::vector<int16_t>& ring, int start,
           float volume, float gain, int delay, int32_t reverbMute) {
    const bool echo = gain != 0.0f && reverbMute != 1;
    for (int k = 0; k < 2 * frames; ++k) {
      const int32_t a = mix[k] >> 8;
      const float v = static_cast<float>(static_cast<double>(a) * static_cast<double>(volume));
      const int16_t s = ClipReference(v);
      input[echoIndex] = s;
      int16_t o = s;
      if (echo) {
        const int r = echoIndex >= delay ? echoIndex - delay : echoIndex - delay + 2000;
        const float w = static_cast<float>(input[r] + static_cast<double>(gain) *
                                                          (static_cast<double>(output[r]) - s));
        o = ClipReference(w);
      }
      output[echoIndex] = o;
      ring[(start + k) % 8820] = o;
      if (++echoIndex == 2000) echoIndex = 0;
    }
  }
};

TEST_P(MasterMixTest, AgreesWithSampleBySampleStepsOverManyCalls) {
  const float volumes[] = {1.0f, 0.8f, 0.5f, 0.123f, 0.0f};
  const float gains[] = {0.0f, 1e-6f, 0.3f, 0.5f, 0.999f, 1.0f, 0x1.715a64p-1f};
  const uint16_t delays[] = {0,  1,  2,   3,    4,    7,    8,    21,   22,  63,
                             64, 65, 441, 1000, 1936, 1992, 1995, 1999, 2000};
  std::mt19937 random(20240611);
  std::uniform_int_distribution<int32_t> loud(-12000000, 12000000);
  ReferenceStage reference;
  std::vector<int16_t> expectedRing(kRingSamples, 0);
  for (int call = 0; call < 400; ++call) {
    const float volume = volumes[random() % std::size(volumes)];
    const float gain = gains[random() % std::size(gains)];
    const uint16_t delay = delays[random() % std::size(delays)];
    const int32_t reverbMute = static_cast<int32_t>(random() % 4);
    const int frames = call % 7 == 0 ? kMixBufferFrames : static_cast<int>(random() % 2206);
    const int start = static_cast<int>(random() % kRingSamples);
    for (int32_t& entry : mix)
      entry = loud(random);
    SCOPED_TRACE(testing::Message()
                 << "call " << call << ": volume " << volume << " gain " << gain << " delay "
                 << delay << " mute " << reverbMute << " frames " << frames << " start " << start
                 << " index " << reference.echoIndex);
    Settings(volume, gain, delay, reverbMute);
    Mix(static_cast<uint16_t>(frames), static_cast<uint16_t>(start));
    reference.Mix(mix, frames, expectedRing, start, volume, gain, delay, reverbMute);
    ASSERT_EQ(ring, expectedRing);
    ASSERT_EQ(input, reference.input);
    ASSERT_EQ(output, reference.output);
    ASSERT_EQ(echo.echoIndex, reference.echoIndex);
  }
}

// The direct path writes the histories only where a later call can read them, the last line's
// length of a call's samples: a stretch bypassed in every way and at every length, then the
// echo switched on at every delay, must give what the sample-by-sample steps give. The whole
// histories are compared after each call too, so a slot left stale shows at once.
TEST_P(MasterMixTest, EchoSwitchedOnAfterABypassHearsTheBypassedSamples) {
  const uint16_t delays[] = {1, 2, 3, 22, 441, 999, 1000, 1001, 1999, 2000};
  std::mt19937 random(77);
  std::uniform_int_distribution<int32_t> loud(-12000000, 12000000);
  for (const uint16_t delay : delays) {
    SCOPED_TRACE(testing::Message() << "delay " << delay);
    Reset();
    ReferenceStage reference;
    std::vector<int16_t> expectedRing(kRingSamples, 0);
    auto call = [&](int frames, float gain, int32_t mute) {
      const int start = static_cast<int>(random() % kRingSamples);
      for (int32_t& entry : mix)
        entry = loud(random);
      Settings(0.8f, gain, delay, mute);
      Mix(static_cast<uint16_t>(frames), static_cast<uint16_t>(start));
      reference.Mix(mix, frames, expectedRing, start, 0.8f, gain, delay, mute);
      ASSERT_EQ(ring, expectedRing);
      ASSERT_EQ(input, reference.input);
      ASSERT_EQ(output, reference.output);
      ASSERT_EQ(echo.echoIndex, reference.echoIndex);
    };
    // Bypassed by a zero gain and by the mute, with calls longer than the line, of exactly its
    // length, and shorter; odd lengths move the echo index off the frame grid.
    for (const int frames : {2205, 1000, 1001, 999, 3, 2205, 1777}) {
      call(frames, 0.0f, 0);
      call(frames, 0.5f, 1);
    }
    for (int n = 0; n < 6; ++n)
      call(static_cast<int>(random() % 2206), 0.5f, 0);
  }
}

INSTANTIATE_TEST_SUITE_P(Kernels, MasterMixTest,
                         testing::Values(MixKernel::kFallback, MixKernel::kAvx2),
                         [](const testing::TestParamInfo<MixKernel>& info) {
                           return info.param == MixKernel::kAvx2 ? "Avx2" : "Fallback";
                         });

}  // namespace
