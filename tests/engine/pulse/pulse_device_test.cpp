// The real sound device: libquavelox.so loaded with dlopen as a host would, playing through a
// private PulseAudio server's null sink while parecord captures the sink's monitor.
//
// One capture holds the whole run: a held A4 for a second; a pause; the resume, on which the
// held note sounds on; a stop and a fresh start, which silence it; a new A4. The test finds
// the sounding stretches in the capture and checks each one's strongest frequency.
#include <dlfcn.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "loaded_library.h"
#include "support/fixture_bank.h"
#include "support/temp_dir.h"

namespace {

using namespace std::chrono_literals;

constexpr int kRate = 22050;
constexpr double kA4 = 440.0;

// Ten sine periods in a 501-sample loop: key 69, its root, plays 440.1 Hz.
FixtureBank SineBank() {
  constexpr int kLoop = 501;
  std::vector<int16_t> wave;
  for (int i = 0; i <= kLoop; ++i) {
    wave.push_back(static_cast<int16_t>(std::lround(12000 * std::sin(2 * M_PI * 10 * i / kLoop))));
  }
  FixtureBank bank;
  uint32_t start = bank.AddSamples(wave);
  bank.AddProgram(0, {LoopedRegion(start, 0, kLoop - 1, 69)});  // loop ends inclusive
  return bank;
}

pid_t StartRecorder(const std::string& file) {
  return Spawn({"parecord", "-d", "qsink.monitor", "--rate=22050", "--channels=2", "--format=s16le",
                "--file-format=wav", file});
}

void StopRecorder(pid_t pid) {
  kill(pid, SIGINT);
  int status = 0;
  waitpid(pid, &status, 0);
}

// The left channel of a 16-bit stereo WAV file; a header whose sizes were never filled in
// (the recorder was interrupted) counts as running to the end of the file.
std::vector<int16_t> ReadLeftChannel(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)),
                             std::istreambuf_iterator<char>());
  std::vector<int16_t> left;
  size_t at = 12;
  while (at + 8 <= bytes.size()) {
    uint32_t size = bytes[at + 4] | bytes[at + 5] << 8 | bytes[at + 6] << 16 |
                    static_cast<uint32_t>(bytes[at + 7]) << 24;
    if (std::string(bytes.begin() + at, bytes.begin() + at + 4) == "data") {
      size_t end = std::min<size_t>(bytes.size(), at + 8 + static_cast<size_t>(size));
      for (size_t i = at + 8; i + 4 <= end; i += 4) {
        left.push_back(static_cast<int16_t>(bytes[i] | bytes[i + 1] << 8));
      }
      break;
    }
    at += 8 + size + (size & 1);
  }
  return left;
}

double Rms(const std::vector<int16_t>& s, size_t from, size_t count) {
  double sum = 0;
  for (size_t i = from; i < from + count; ++i)
    sum += double(s[i]) * s[i];
  return std::sqrt(sum / count);
}

// The strongest frequency in 100..2000 Hz, to 0.25 Hz (Goertzel over each candidate).
double StrongestFrequency(const std::vector<int16_t>& s, size_t from, size_t count) {
  double best = 0, bestPower = -1;
  for (double f = 100; f <= 2000; f += 0.25) {
    double w = 2 * M_PI * f / kRate, c = 2 * std::cos(w), s1 = 0, s2 = 0;
    for (size_t i = from; i < from + count; ++i) {
      double s0 = s[i] + c * s1 - s2;
      s2 = s1;
      s1 = s0;
    }
    double power = s1 * s1 + s2 * s2 - c * s1 * s2;
    if (power > bestPower) bestPower = power, best = f;
  }
  return best;
}

struct Stretch {
  size_t from, count;
};

// Runs of 50 ms windows louder than `threshold`. A loaded machine may drop a few windows of
// sound (a late callback), which is none of the silences the test looks for: runs apart by at
// most kDropoutWindows quiet windows count as one.
std::vector<Stretch> SoundingStretches(const std::vector<int16_t>& s, double threshold) {
  constexpr size_t kWindow = kRate / 20;
  constexpr size_t kDropoutWindows = 3;
  std::vector<Stretch> runs;
  for (size_t at = 0; at + kWindow <= s.size(); at += kWindow) {
    if (Rms(s, at, kWindow) <= threshold) continue;
    if (!runs.empty() && at <= runs.back().from + runs.back().count + kDropoutWindows * kWindow) {
      runs.back().count = at + kWindow - runs.back().from;
    } else {
      runs.push_back({at, kWindow});
    }
  }
  return runs;
}

TEST(PulseDevice, PlaysA4AndFollowsPauseResumeStopStart) {
  const char* serverDir = std::getenv("QUAVELOX_PULSE_DIR");
  ASSERT_NE(serverDir, nullptr) << "run through ctest, which starts the private server";
  std::ifstream unavailable(std::string(serverDir) + "/unavailable");
  if (unavailable) {
    std::string reason((std::istreambuf_iterator<char>(unavailable)), {});
    GTEST_SKIP() << "PulseAudio could not start here: " << reason;
  }

  TempDir dir;
  SineBank().WriteTo(dir.path());
  setenv("XDG_CONFIG_HOME", dir.path().c_str(), 1);
  ScopedWorkingDirectory cwd(dir.path());  // the bank is found by its bare names here

  LoadedLibrary lib;
  ASSERT_TRUE(lib.Open(QUAVELOX_LIBRARY_PATH));
  ASSERT_EQ(lib.LoadDls(), 1);

  const std::string capture = dir.File("capture.wav");
  pid_t recorder = StartRecorder(capture);
  ASSERT_NE(recorder, 0) << "parecord could not be started";
  std::this_thread::sleep_for(300ms);

  const uint32_t noteOn = 0x90 | 69 << 8 | 100 << 16;
  const uint32_t noteOff = 0x80 | 69 << 8;
  lib.StartMidi();
  lib.MidiMessage(noteOn);
  std::this_thread::sleep_for(1000ms);  // sound: one second of A4
  lib.PausePlay();
  std::this_thread::sleep_for(700ms);  // silence: paused
  lib.StartMidi();
  std::this_thread::sleep_for(700ms);  // sound: the held note sounds on after the resume
  lib.StopMidi();
  lib.StartMidi();
  std::this_thread::sleep_for(700ms);  // silence: a fresh start reset the voices
  lib.MidiMessage(noteOn);
  std::this_thread::sleep_for(700ms);  // sound: a new note
  lib.MidiMessage(noteOff);
  std::this_thread::sleep_for(400ms);  // the release and the ring's last lap
  lib.StopMidi();
  std::this_thread::sleep_for(300ms);  // parecord drops what it still holds when stopped
  StopRecorder(recorder);
  lib.UnloadDls();
  dlclose(lib.handle);

  std::vector<int16_t> left = ReadLeftChannel(capture);
  ASSERT_GT(left.size(), size_t(kRate) * 4) << "the capture is too short";
  // The note sounds at an RMS near 900; the silent sink gives exact zeros.
  constexpr double kSilence = 30, kLoud = 400;
  std::vector<Stretch> sounding = SoundingStretches(left, kLoud / 2);
  ASSERT_EQ(sounding.size(), 3u) << "expected sound, pause, sound, fresh start, sound";
  // Each stretch is its sleep less up to one 200 ms lap of latency, measured in 50 ms windows;
  // the margins leave room for a loaded machine's scheduling.
  const double minimumSeconds[] = {0.6, 0.45, 0.35};
  for (size_t i = 0; i < sounding.size(); ++i) {
    SCOPED_TRACE(i);
    const Stretch& run = sounding[i];
    EXPECT_GE(run.count, size_t(minimumSeconds[i] * kRate));
    // The middle of the stretch, away from its edges.
    size_t count = std::min<size_t>(run.count / 2, kRate / 2);
    size_t from = run.from + (run.count - count) / 2;
    double frequency = StrongestFrequency(left, from, count);
    EXPECT_NEAR(frequency, kA4, kA4 * 0.01);
    EXPECT_GT(Rms(left, from, count), kLoud);
  }
  // Before the first note and in the middle of the pause and of the fresh start: silence.
  EXPECT_LT(Rms(left, 0, kRate / 10), kSilence);
  for (size_t i = 1; i < sounding.size(); ++i) {
    size_t gapFrom = sounding[i - 1].from + sounding[i - 1].count;
    size_t gap = sounding[i].from - gapFrom;
    EXPECT_GE(gap, size_t(kRate * 0.4)) << "gap " << i;
    EXPECT_LT(Rms(left, gapFrom + gap / 4, gap / 2), kSilence) << "gap " << i;
  }
}

}  // namespace
