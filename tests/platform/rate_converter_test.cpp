// The JACK path's converter from the engine's 22,050 Hz to a server's rate: pitch and level kept,
// the input taken at the ratio of the rates (the device's count depends on it), nothing allocated
// by a warm Render, how long a click takes to come through, and what a tick's worth of conversion
// costs.
#include "platform/posix/rate_converter.h"

#include <gtest/gtest.h>
#include <time.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <ostream>
#include <vector>

#include "support/heap_calls.h"

namespace {

constexpr uint32_t kIn = 22050;

// A looping stereo sine, read the way the device's callback reads the ring.
struct Loop {
  std::vector<int16_t> frames;  // interleaved
  size_t offset = 0;            // in frames
  uint64_t taken = 0;

  Loop(double hz, double amplitude, size_t length) : frames(2 * length) {
    for (size_t i = 0; i < length; ++i) {
      const auto v = static_cast<int16_t>(amplitude * std::sin(2 * M_PI * hz * i / kIn));
      frames[2 * i] = frames[2 * i + 1] = v;
    }
  }
  static size_t Pull(void* self, const int16_t** out, size_t wanted) {
    Loop& l = *static_cast<Loop*>(self);
    const size_t length = l.frames.size() / 2;
    const size_t run = std::min(wanted, length - l.offset);
    *out = l.frames.data() + 2 * l.offset;
    l.offset = (l.offset + run) % length;
    l.taken += run;
    return run;
  }
};

double Goertzel(const std::vector<int16_t>& s, uint32_t rate, double hz) {
  const double c = 2 * std::cos(2 * M_PI * hz / rate);
  double s1 = 0, s2 = 0;
  for (size_t i = 0; i < s.size(); i += 2) {
    const double s0 = s[i] + c * s1 - s2;
    s2 = s1;
    s1 = s0;
  }
  return std::sqrt(s1 * s1 + s2 * s2 - c * s1 * s2) / (s.size() / 2);
}

class RateConverterRates : public ::testing::TestWithParam<uint32_t> {};

TEST_P(RateConverterRates, KeepsPitchAndLevelAndTakesInputAtTheRatio) {
  const uint32_t out = GetParam();
  // 441 Hz fits the loop exactly (88 periods of 50 samples).
  Loop loop(441.0, 12000, 4400);
  RateConverter c;
  ASSERT_TRUE(c.Start(kIn, out, 2, 256));
  std::vector<int16_t> block(2 * 256), all;
  const size_t calls = out / 256;  // about a second
  uint64_t takenAtHalf = 0;
  for (size_t i = 0; i < calls; ++i) {
    if (i == calls / 2) takenAtHalf = loop.taken;
    c.Render(block.data(), 256, Loop::Pull, &loop);
    all.insert(all.end(), block.begin(), block.end());
  }
  // The count the engine reads follows the output at the ratio of the rates, within the short
  // history the converter holds (a few ms), and at that ratio from one half to the next.
  const double expected = static_cast<double>(calls * 256) * kIn / out;
  EXPECT_NEAR(static_cast<double>(loop.taken), expected, 256);
  const double secondHalf = static_cast<double>((calls - calls / 2) * 256) * kIn / out;
  EXPECT_NEAR(static_cast<double>(loop.taken - takenAtHalf), secondHalf, 256);
  // After the converter's start (a few ms), the sine at its own pitch and level, and next to
  // nothing a semitone away.
  const std::vector<int16_t> settled(all.begin() + 2 * (out / 20), all.end());
  const double at = Goertzel(settled, out, 441.0);
  EXPECT_NEAR(at, 12000 / 2.0, 12000 * 0.02);
  EXPECT_LT(Goertzel(settled, out, 441.0 * std::pow(2.0, 1 / 12.0)), at * 0.05);
  EXPECT_LT(Goertzel(settled, out, 441.0 * kIn / out), at * 0.05);  // unconverted playback
}

INSTANTIATE_TEST_SUITE_P(ServerRates, RateConverterRates, ::testing::Values(44100u, 48000u, 96000u),
                         [](const auto& info) { return "To" + std::to_string(info.param); });

TEST(RateConverter, StopsAndStartsAgainWithSilentHistory) {
  Loop loud(441.0, 30000, 4400);
  RateConverter c;
  ASSERT_TRUE(c.Start(kIn, 48000, 2, 256));
  std::vector<int16_t> block(2 * 256);
  for (int i = 0; i < 10; ++i)
    c.Render(block.data(), 256, Loop::Pull, &loud);
  c.Stop();
  EXPECT_FALSE(c.Running());
  // Rendering while stopped writes silence and takes nothing.
  const uint64_t taken = loud.taken;
  c.Render(block.data(), 256, Loop::Pull, &loud);
  EXPECT_EQ(loud.taken, taken);
  for (int16_t v : block)
    ASSERT_EQ(v, 0);
  // A fresh start carries nothing of the old signal into a silent one.
  Loop quiet(441.0, 0, 4400);
  ASSERT_TRUE(c.Start(kIn, 48000, 2, 256));
  c.Render(block.data(), 256, Loop::Pull, &quiet);
  for (int16_t v : block)
    ASSERT_EQ(v, 0);
}

// A click the pull hands over as soon as a call starts, as a live engine renders a note that
// came in the period: how long until the converter's output peaks with it, the worst of 40 clicks
// at different places in the converter's blocks. Input the converter takes ahead of its output
// is delay, and so is a filter longer than it need be.
struct Click {
  std::vector<int16_t> frames = std::vector<int16_t>(2 * 4096);
  bool armed = false;
  static size_t Pull(void* self, const int16_t** out, size_t wanted) {
    Click& c = *static_cast<Click*>(self);
    const size_t run = std::min<size_t>(wanted, 4096);
    std::fill(c.frames.begin(), c.frames.begin() + 2 * run, 0);
    if (c.armed) c.frames[0] = c.frames[1] = 20000;
    c.armed = false;
    *out = c.frames.data();
    return run;
  }
};

struct DelayCase {
  RateConverter::Purpose purpose;
  uint32_t rate;
  size_t period;
  double worstMs;
};

const char* Named(RateConverter::Purpose p) {
  return p == RateConverter::Purpose::kLowDelay ? "LowDelay" : "Playback";
}

void PrintTo(const DelayCase& c, std::ostream* os) {
  *os << Named(c.purpose) << ", " << c.rate << " Hz, " << c.period << " frames";
}

class RateConverterDelay : public ::testing::TestWithParam<DelayCase> {};

TEST_P(RateConverterDelay, AClickComesOutSoon) {
  const DelayCase& d = GetParam();
  RateConverter c;
  ASSERT_TRUE(c.Start(kIn, d.rate, 2, d.period, d.purpose));
  Click click;
  std::vector<int16_t> block(2 * d.period);
  double worst = 0;
  for (size_t k = 0; k < 40; ++k) {
    // 100 ms of silence, one call more each time, so the clicks fall all over soxr's blocks.
    const size_t calls = d.rate / 10 / d.period + k;
    for (size_t call = 0; call < calls; ++call)
      c.Render(block.data(), d.period, Click::Pull, &click);
    click.armed = true;  // it goes at the next pull, whichever call makes it
    size_t peakAt = 0;
    int peak = 0;
    for (size_t call = 0; call < d.rate / 10 / d.period; ++call) {
      c.Render(block.data(), d.period, Click::Pull, &click);
      for (size_t i = 0; i < d.period; ++i) {
        if (std::abs(block[2 * i]) > peak) {
          peak = std::abs(block[2 * i]);
          peakAt = call * d.period + i;
        }
      }
    }
    ASSERT_GT(peak, 2000) << "click " << k << " never came out";
    worst = std::max(worst, 1000.0 * static_cast<double>(peakAt) / d.rate);
  }
  std::printf("a click through the %s converter to %u Hz in %zu-frame calls: at most %.2f ms\n",
              Named(d.purpose), d.rate, d.period, worst);
  EXPECT_LT(worst, d.worstMs);
}

constexpr auto kLive = RateConverter::Purpose::kLowDelay;
constexpr auto kRing = RateConverter::Purpose::kPlayback;
INSTANTIATE_TEST_SUITE_P(
    RatesAndPeriods, RateConverterDelay,
    ::testing::Values(DelayCase{kLive, 48000, 64, 3.0}, DelayCase{kLive, 48000, 256, 3.0},
                      DelayCase{kLive, 44100, 64, 7.0}, DelayCase{kLive, 44100, 256, 7.0},
                      DelayCase{kLive, 96000, 64, 8.0}, DelayCase{kLive, 96000, 256, 8.0},
                      DelayCase{kRing, 48000, 256, 20.0}, DelayCase{kRing, 44100, 256, 20.0},
                      DelayCase{kRing, 96000, 256, 20.0}),
    [](const auto& info) {
      return std::string(Named(info.param.purpose)) + "To" + std::to_string(info.param.rate) +
             "In" + std::to_string(info.param.period);
    });

#ifndef QUAVELOX_SANITIZED
TEST(RateConverter, AWarmRenderAllocatesNothing) {
  for (uint32_t out : {44100u, 48000u, 96000u}) {
    Loop loop(441.0, 12000, 4400);
    RateConverter c;
    ASSERT_TRUE(c.Start(kIn, out, 2, 256));
    std::vector<int16_t> block(2 * 256);
    StartCountingHeapCalls();
    // A minute of output.
    for (uint32_t i = 0; i < 60 * out / 256; ++i)
      c.Render(block.data(), 256, Loop::Pull, &loop);
    EXPECT_EQ(StopCountingHeapCalls(), 0) << out << " Hz";
  }
}
#endif

double ThreadSeconds() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + t.tv_nsec * 1e-9;
}

TEST(RateConverter, ATicksWorthCostsAFractionOfItsTime) {
  // A 40 ms tick renders 882 frames; at 48,000 Hz they leave the converter as 1,920, in JACK
  // periods of 256.
  Loop loop(441.0, 12000, 4400);
  RateConverter c;
  ASSERT_TRUE(c.Start(kIn, 48000, 2, 256));
  std::vector<int16_t> block(2 * 256);
  constexpr int kTicks = 500;
  const double start = ThreadSeconds();
  for (int i = 0; i < kTicks * 1920 / 256; ++i)
    c.Render(block.data(), 256, Loop::Pull, &loop);
  const double perTick = (ThreadSeconds() - start) / kTicks;
  std::printf("conversion to 48000 Hz: %.1f us of CPU a 40 ms tick (%.2f%%)\n", perTick * 1e6,
              perTick / 0.040 * 100);
  RecordProperty("cost_per_tick_us", std::to_string(perTick * 1e6));
  // Thread CPU time, so a loaded machine does not count against it.
  EXPECT_LT(perTick, 0.040 * 0.05);
}

}  // namespace
