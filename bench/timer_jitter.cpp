// Wall-clock behaviour of the posix periodic timer at the tick's 40 ms period: intervals
// between callbacks (median, spread, extremes) and drift of the schedule over a run.
//
//   build/bin/timer_jitter [seconds=10] [period_ms=40]
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <thread>
#include <vector>

#include "platform/timer.h"
#include "platform/virtual.h"

namespace {

using Clock = std::chrono::steady_clock;

// Sized in main before the timer starts and not resized afterwards, so the callback neither
// allocates nor sees the storage move.
std::vector<Clock::time_point> stamps;
// Number of filled slots. The release store in Stamp comes after the slot is written and pairs
// with the acquire load in main, so main reads only finished stamps.
std::atomic<size_t> count{0};

// The relaxed load is enough because only this function writes count; that holds as long as its
// calls don't overlap. Once the slots are full, further callbacks are ignored.
void Stamp(uint32_t, uint32_t, uint32_t, uint32_t, uint32_t) {
  size_t i = count.load(std::memory_order_relaxed);
  if (i < stamps.size()) {
    stamps[i] = Clock::now();
    count.store(i + 1, std::memory_order_release);
  }
}

double Ms(Clock::duration d) {
  return std::chrono::duration<double, std::milli>(d).count();
}

}  // namespace

int main(int argc, char** argv) {
  const int seconds = argc > 1 ? std::atoi(argv[1]) : 10;
  const uint32_t periodMs = argc > 2 ? static_cast<uint32_t>(std::atoi(argv[2])) : 40;
  // Expected callbacks plus 16 spare: 10 s at 40 ms gives 250 + 16 = 266 slots.
  stamps.resize(static_cast<size_t>(seconds) * 1000 / periodMs + 16);

  SelectOutputDriver(OutputDriver::kSystem);
  // Taken before the timer starts, so start-up delay counts as drift. Callback n is due n periods
  // after this, the 250th at 10000 ms; a callback that never came therefore adds a whole period to
  // the drift.
  Clock::time_point start = Clock::now();
  uint32_t id = StartPeriodicTimer(periodMs, 1, Stamp, 0);
  if (!id) {
    std::fprintf(stderr, "timer_jitter: the timer could not be started\n");
    return 1;
  }
  std::this_thread::sleep_for(std::chrono::seconds(seconds));
  StopPeriodicTimer(id);

  size_t n = count.load(std::memory_order_acquire);
  // Three stamps give two intervals, and the statistics below need a non-empty list.
  if (n < 3) {
    std::fprintf(stderr, "timer_jitter: only %zu callbacks\n", n);
    return 1;
  }
  std::vector<double> intervals;
  for (size_t i = 1; i < n; ++i)
    intervals.push_back(Ms(stamps[i] - stamps[i - 1]));
  std::vector<double> sorted = intervals;
  std::sort(sorted.begin(), sorted.end());
  // Rounds the rank down: with 249 intervals, q = 0.99 gives 245.52 and picks index 245.
  auto quantile = [&](double q) { return sorted[static_cast<size_t>(q * (sorted.size() - 1))]; };
  double mean = 0;
  for (double v : intervals)
    mean += v;
  mean /= intervals.size();
  double var = 0;
  for (double v : intervals)
    var += (v - mean) * (v - mean);
  double sd = std::sqrt(var / intervals.size());
  // Measured from the requested period, not from the mean, so a steady but wrong rate shows here
  // though sd stays small.
  std::vector<double> deviation;
  for (double v : intervals)
    deviation.push_back(std::fabs(v - periodMs));
  std::sort(deviation.begin(), deviation.end());
  // Drift: where the last callback came against where a perfect schedule puts it.
  double drift = Ms(stamps[n - 1] - start) - static_cast<double>(n) * periodMs;

  std::printf("timer_jitter: %zu callbacks at %u ms over %d s\n", n, periodMs, seconds);
  std::printf("  interval median %.3f ms, mean %.3f ms, sd %.3f ms\n", quantile(0.5), mean, sd);
  std::printf("  interval min %.3f ms, p1 %.3f ms, p99 %.3f ms, max %.3f ms\n", sorted.front(),
              quantile(0.01), quantile(0.99), sorted.back());
  std::printf("  |interval - period| median %.3f ms, p99 %.3f ms\n",
              deviation[deviation.size() / 2], deviation[(deviation.size() - 1) * 99 / 100]);
  std::printf("  schedule drift after the last callback %+.3f ms\n", drift);
  return 0;
}
