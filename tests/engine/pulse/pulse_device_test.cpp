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
#include "support/capture_analysis.h"
#include "support/fixture_bank.h"
#include "support/temp_dir.h"

namespace {

using namespace std::chrono_literals;

constexpr double kA4 = 440.0;

pid_t StartRecorder(const std::string& file) {
  return Spawn({"parecord", "-d", "qsink.monitor", "--rate=22050", "--channels=2", "--format=s16le",
                "--file-format=wav", file});
}

void StopRecorder(pid_t pid) {
  kill(pid, SIGINT);
  int status = 0;
  waitpid(pid, &status, 0);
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
  ASSERT_GT(left.size(), size_t(kCaptureRate) * 4) << "the capture is too short";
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
    EXPECT_GE(run.count, size_t(minimumSeconds[i] * kCaptureRate));
    // The middle of the stretch, away from its edges.
    size_t count = std::min<size_t>(run.count / 2, kCaptureRate / 2);
    size_t from = run.from + (run.count - count) / 2;
    double frequency = StrongestFrequency(left, from, count);
    EXPECT_NEAR(frequency, kA4, kA4 * 0.01);
    EXPECT_GT(Rms(left, from, count), kLoud);
  }
  // Before the first note and in the middle of the pause and of the fresh start: silence.
  EXPECT_LT(Rms(left, 0, kCaptureRate / 10), kSilence);
  for (size_t i = 1; i < sounding.size(); ++i) {
    size_t gapFrom = sounding[i - 1].from + sounding[i - 1].count;
    size_t gap = sounding[i].from - gapFrom;
    EXPECT_GE(gap, size_t(kCaptureRate * 0.4)) << "gap " << i;
    EXPECT_LT(Rms(left, gapFrom + gap / 4, gap / 2), kSilence) << "gap " << i;
  }
}

}  // namespace
