// Crafted files that would make a naive reader allocate gigabytes or loop for hours must come
// back quickly with a bounded stream.
#include <gtest/gtest.h>
#include <time.h>

#include <algorithm>
#include <vector>

#include "midi_file_test_support.h"

namespace {

// CPU time of the calling thread: a busy machine delays a read but hardly changes what it costs.
double ThreadSeconds() {
  timespec now{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

TEST(HostileFiles, EachReturnsWithinSecondsAndAWellFormedStream) {
  TempDir dir;
  for (const HostileFile& f : HostileFiles()) {
    SCOPED_TRACE(f.name);
    const double start = ThreadSeconds();
    ASSERT_EQ(ReadFixture(dir, f.bytes), 1);
    EXPECT_LT(ThreadSeconds() - start, 2.0);
    EXPECT_EQ(EngineStream().streamCapacity, 2 * f.bytes.size());
    ASSERT_GE(EngineStream().streamFill, 1u);
    EXPECT_LE(EngineStream().streamFill, EngineStream().streamCapacity);
    EXPECT_EQ(EngineStream().streamData[EngineStream().streamFill - 1], 0x00);
  }
}

// `notes` note-ons on consecutive ticks, spread round-robin over `tracks` tracks, so that every
// tick has exactly one track due.
Bytes InterleavedNotes(int tracks, int notes) {
  std::vector<Bytes> data(static_cast<size_t>(tracks));
  for (int n = 0; n < notes; ++n) {
    Bytes& track = data[static_cast<size_t>(n % tracks)];
    const int delta = n < tracks ? n : tracks;  // ticks since the track's last note
    if (delta >= 0x80) track.push_back(static_cast<uint8_t>(0x80 | delta >> 7));
    for (uint8_t b : {static_cast<uint8_t>(delta & 0x7F), uint8_t{0x90},
                      static_cast<uint8_t>(n % 128), uint8_t{0x40}})
      track.push_back(b);
  }
  for (Bytes& track : data) {
    for (uint8_t b : {0x00, 0xFF, 0x2F, 0x00})
      track.push_back(b);
  }
  return MidiFile(data);
}

// The merge's work grows with the events, not with events times tracks: the same events over
// 255 tracks, one due at each tick, cost about twice as much as in one track, where a pass over
// every track at each tick costs some 12 times as much. The two are timed alternately in the
// thread's CPU time and the medians compared, so neither preemption nor a busy core sways it.
TEST(HostileFiles, MergeWorkGrowsWithTheEventsNotTheTracks) {
  constexpr int kNotes = 120000, kTracks = 255;
  const Bytes spread = InterleavedNotes(kTracks, kNotes), single = InterleavedNotes(1, kNotes);
  // Seconds per read, over reads enough to fill 0.1 s: some systems count a thread's time in
  // steps of 16 ms.
  auto seconds = [](const Bytes& file) {
    Bytes stream;
    const double start = ThreadSeconds();
    double spent = 0;
    int reads = 0;
    do {
      EXPECT_EQ(ReadImage(file, &stream), MidiRead::kRead);
      ++reads;
      spent = ThreadSeconds() - start;
    } while (spent < 0.1);
    return spent / reads;
  };
  std::vector<double> spreadTimes, singleTimes;
  for (int run = 0; run < 5; ++run) {
    spreadTimes.push_back(seconds(spread));
    singleTimes.push_back(seconds(single));
  }
  std::sort(spreadTimes.begin(), spreadTimes.end());
  std::sort(singleTimes.begin(), singleTimes.end());
  EXPECT_LT(spreadTimes[2], 6 * singleTimes[2])
      << spreadTimes[2] << " s over " << kTracks << " tracks, " << singleTimes[2] << " s in one";
}

TEST(HostileFiles, LateEventKeepsItsTick) {
  TempDir dir;
  ASSERT_EQ(ReadFixture(dir, OneEventAtLateTick()), 1);
  EXPECT_EQ(StreamBytes(), (Bytes{0xFF, 0xFF, 0xFF, 0x7F, 0x90, 0x3C, 0x40, 0x00}));
}

}  // namespace
