// `quavelox play` on a real sound device: a private PulseAudio server with a null sink at
// 22,050 Hz, whose monitor is captured while the tool plays, run as a separate process so
// Ctrl-C reaches it as it would from a terminal.
#include <gtest/gtest.h>
#include <signal.h>
#include <sndfile.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "support/fixture_bank.h"
#include "support/temp_dir.h"
#include "tool/pseudo_terminal.h"
#include "tool/pulse_server.h"
#include "tool/test_song.h"
#include "tool/tool_process.h"
#include "units.h"

namespace {

using Clock = std::chrono::steady_clock;

pid_t Spawn(const std::vector<std::string>& args, const std::string& output) {
  return SpawnProcess(args, output, output);
}
int Wait(pid_t pid) {
  return WaitProcess(pid);
}

std::vector<int16_t> ReadCapture(const std::string& path) {
  SF_INFO info{};
  SNDFILE* f = sf_open(path.c_str(), SFM_READ, &info);
  if (!f) return {};
  std::vector<int16_t> samples(static_cast<size_t>(info.frames) * info.channels);
  sf_readf_short(f, samples.data(), info.frames);
  sf_close(f);
  return samples;
}

class PlayTest : public ::testing::Test {
 protected:
  void SetUp() override {
    FixtureBank bank;
    const uint32_t s = bank.AddSamples(std::vector<int16_t>(64, 10000));
    bank.AddProgram(0, {LoopedRegion(s, 0, 63, 60)});
    std::filesystem::create_directory(dir.File("bank"));
    bank.WriteTo(dir.File("bank"));
  }

  // A note of `seconds` at 120 bpm, 480 ticks a quarter.
  std::string Song(const std::string& name, double seconds) {
    TestTrack t;
    t.At(0, {0x90, 60, 100});
    t.At(static_cast<uint32_t>(seconds * 960), {0x80, 60, 0});
    dir.Write(name, MidiFileBytes(480, {t}));
    return dir.File(name);
  }

  pid_t Play(const std::string& song) {
    return Spawn({QUAVELOX_TOOL_PATH, "play", song, "--bank", dir.File("bank")},
                 dir.File("play.log"));
  }

  TempDir dir;
};

TEST_F(PlayTest, PlaysTheSongOnTheDeviceAndEndsByItself) {
  PulseServer server(dir);
  ASSERT_TRUE(server.ready()) << dir.Read("pulseaudio.log");
  const pid_t recorder = Spawn({"parecord", "-d", "qsink.monitor", "--rate=22050", "--channels=2",
                                "--file-format=wav", dir.File("capture.wav")},
                               dir.File("parecord.log"));
  ASSERT_GT(recorder, 0);
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  const auto start = Clock::now();
  const int code = Wait(Play(Song("one.mid", 1.0)));
  const double took = std::chrono::duration<double>(Clock::now() - start).count();
  std::this_thread::sleep_for(std::chrono::milliseconds(400));
  kill(recorder, SIGINT);
  Wait(recorder);
  ASSERT_EQ(code, 0) << dir.Read("play.log");
  EXPECT_GE(took, 1.0);
  EXPECT_LT(took, 4.0);

  const std::vector<int16_t> capture = ReadCapture(dir.File("capture.wav"));
  size_t audible = 0;
  for (size_t i = 0; i < capture.size(); i += 2)
    audible += std::abs(capture[i]) > 100 ? 1 : 0;
  // About one second of the note, allowing for the device's timing.
  EXPECT_GT(audible, kOutputRate * 8 / 10) << capture.size() / 2 << " frames captured";
  EXPECT_LT(audible, kOutputRate * 14 / 10);
}

TEST_F(PlayTest, TheStatusLineFitsAFortyColumnTerminal) {
  PulseServer server(dir);
  ASSERT_TRUE(server.ready()) << dir.Read("pulseaudio.log");
  const std::string seen =
      RunOnTerminal({QUAVELOX_TOOL_PATH, "play", Song("one.mid", 1.0), "--bank", dir.File("bank")},
                    40, dir.File("play.out"));
  bool drawn = false;
  // The status line's redraws; a sanitizer's report at exit may follow them.
  for (const std::string& line : DrawnLines(seen)) {
    if (line.rfind("playing ", 0) != 0) continue;
    EXPECT_LT(line.size(), 40u) << "\"" << line << "\"";
    // One note: one voice, in the singular.
    drawn = drawn || line.find("playing 0:00 / 0:01  1 voice") == 0;
  }
  EXPECT_TRUE(drawn) << seen;
}

TEST_F(PlayTest, CtrlCStopsPlaybackAndExits130) {
  PulseServer server(dir);
  ASSERT_TRUE(server.ready()) << dir.Read("pulseaudio.log");
  const pid_t player = Play(Song("long.mid", 30.0));
  ASSERT_GT(player, 0);
  std::this_thread::sleep_for(std::chrono::milliseconds(1000));
  const auto start = Clock::now();
  kill(player, SIGINT);
  const int code = Wait(player);
  EXPECT_EQ(code, 130) << dir.Read("play.log");
  EXPECT_LT(std::chrono::duration<double>(Clock::now() - start).count(), 1.5);
  EXPECT_EQ(dir.Read("play.log").find("NULL"), std::string::npos) << dir.Read("play.log");
}

TEST_F(PlayTest, NoSoundDeviceShowsTheEnginesMessageAndExitsOne) {
  // No server at this address; ALSA and JACK find no device on a test machine either.
  setenv("PULSE_SERVER", ("unix:" + dir.File("no-server")).c_str(), 1);
  const int code = Wait(Play(Song("one.mid", 1.0)));
  unsetenv("PULSE_SERVER");
  EXPECT_EQ(code, 1);
  const std::string log = dir.Read("play.log");
  EXPECT_NE(log.find("Quavelle: WaveOut Open Error\n"), std::string::npos) << log;
  // Beside the engine's own line: every sound system tried, and what to start.
  for (const char* part : {"quavelox: no sound output: tried PulseAudio (no server could be "
                           "reached), ALSA (",
                           "), JACK (", "start PulseAudio or PipeWire", "start a JACK server"}) {
    EXPECT_NE(log.find(part), std::string::npos) << part << " in: " << log;
  }
  // Nothing of the sound libraries' own printing.
  EXPECT_EQ(log.find("ALSA lib"), std::string::npos) << log;
  EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), 2) << log;
}

}  // namespace
