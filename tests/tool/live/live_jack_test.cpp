// `quavelox live` against private JACK servers (dummy backend): what --dump shows of what a
// sender sent, each note of a phrase played once at its pitch soon after it was sent (at
// 48,000 Hz through the converter, and at 22,050 Hz without), all notes off, the release
// at exit, `play` on a 48,000 Hz server, and the failures: no server, no ALSA sequencer, a name
// taken, a source that isn't there, a server killed under the tool.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <rtmidi/RtMidi.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "tool/live/jack_test_client.h"
#include "tool/live/live_session.h"
#include "tool/test_song.h"

namespace {

using Bytes = std::vector<uint8_t>;

void UseServer(const std::string& name) {
  setenv("JACK_DEFAULT_SERVER", name.c_str(), 1);
}

// A JACK server of the test's own at 48,000 Hz, for the tests that stop or kill one; stopped by
// its pid when the test ends, however it ends. Its starts and stops take the fixtures' start lock
// (jack/common.sh), so a restart never meets another server's start.
class PrivateServer {
 public:
  PrivateServer(const std::string& dir, const std::string& name) : dir_(dir), name_(name) {}
  ~PrivateServer() { Stop(); }
  bool Start() const { return Run("start-server.sh " + dir_ + " " + name_ + " 48000"); }
  bool Stop() const { return Run("stop-server.sh " + dir_); }
  pid_t Pid() const { return std::stoi(ReadWholeFile(dir_ + "/server.pid")); }
  // What the scripts said of every start and stop, then the running server's own log.
  std::string Log() const {
    return ReadWholeFile(dir_ + ".log") + "server.log:\n" + ReadWholeFile(dir_ + "/server.log");
  }

 private:
  // The scripts' lines go beside the server's directory, which a start empties.
  bool Run(const std::string& script) const {
    const std::string command =
        std::string(QUAVELOX_JACK_SCRIPTS) + "/" + script + " >>" + dir_ + ".log 2>&1";
    return std::system(command.c_str()) == 0;
  }
  std::string dir_, name_;
};

// A child process killed, if it still runs, when the test ends.
struct ChildGuard {
  pid_t pid;
  ~ChildGuard() {
    if (pid > 0 && waitpid(pid, nullptr, WNOHANG) == 0) {
      kill(pid, SIGKILL);
      waitpid(pid, nullptr, 0);
    }
  }
  int Wait() {
    const int code = WaitProcess(pid);
    pid = -1;
    return code;
  }
};

// Opens the recorder on the server and connects the tool's ports to it: its MIDI out to the
// tool's input, the tool's output to its inputs.
void ConnectRecorder(JackTestClient* recorder) {
  std::string error;
  ASSERT_TRUE(recorder->Open("recorder", &error)) << error;
  ASSERT_TRUE(recorder->Connect(recorder->MidiOut(), "quavelox:midi_in"));
  ASSERT_TRUE(recorder->Connect("quavelox:out_left", recorder->InLeft()));
  ASSERT_TRUE(recorder->Connect("quavelox:out_right", recorder->InRight()));
}

// Whether the JACK graph spoiled an attempt rather than the tool: the tool's dump lacks a message
// the recorder sent, or the recording has a hole while the note sounds.
bool LostToTheServer(const LiveSession& live, size_t sent, const JackTestClient& recorder,
                     const std::vector<float>& left, uint32_t rate) {
  return DumpedBytes(live.Out()).size() < sent || HoleWhileSounding(recorder, left, rate);
}

// Where the onsets lie, in ms from the start of the recording, for failure messages.
std::string OnsetTimes(const std::vector<size_t>& onsets, uint32_t rate) {
  std::string text;
  for (size_t o : onsets)
    text += std::to_string(1000 * o / rate) + " ms ";
  return text;
}

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

TEST(LiveDump, ShowsExactlyTheBytesARtMidiSenderSent) {
  UseServer(FixtureServer(48000));
  UntilUndisturbed([&](bool* spoiled) {
    LiveSession live;
    RtMidiOut sender(RtMidi::UNIX_JACK, "sender");
    sender.openVirtualPort("out");
    live.Start(
        {"--midi-driver", "jack", "--audio-driver", "jack", "--connect", "sender:out", "--dump"});
    ASSERT_TRUE(live.WaitFor("MIDI in: quavelox:midi_in")) << live.Err();
    const std::vector<Bytes> sent = {
        {0x90, 60, 100},
        {0xB0, 7, 90},
        {0xE0, 0x00, 0x50},
        {0xC0, 19},
        {0xA0, 60, 16},
        {0xD3, 80},
        {0x80, 60, 64},
        {0x9F, 36, 0},
        {0xB1, 123, 0},
        {0xF0, 0x7E, 0x7F, 0x09, 0x01, 0xF7},
        {0xF0, 0x41, 0x10, 0x42, 0x12, 0x40, 0x00, 0x7F, 0x00, 0x41, 0xF7},
        {0x91, 72, 127}};
    for (const Bytes& m : sent)
      sender.sendMessage(&m);
    const std::string last = "note-on ch 2 key 72 vel 127";
    const bool arrived = live.WaitFor(last);
    *spoiled = DumpedBytes(live.Out()).size() < sent.size();
    ASSERT_TRUE(arrived) << live.Out() << live.Err();
    EXPECT_EQ(live.Stop(SIGINT), 0) << live.Err();
    EXPECT_EQ(DumpedBytes(live.Out()), sent) << live.Out();
    EXPECT_NE(live.Out().find("sysex GM reset (6 bytes)"), std::string::npos) << live.Out();
    EXPECT_NE(live.Out().find("sysex GS reset (11 bytes)"), std::string::npos) << live.Out();
  });
}

class LivePhrase : public ::testing::TestWithParam<uint32_t> {};

TEST_P(LivePhrase, EachNoteSoundsOnceAtItsPitchSoonAfterItWasSent) {
  const uint32_t rate = GetParam();
  UseServer(FixtureServer(rate));
  UntilUndisturbed([&](bool* spoiled) {
    LiveSession live;
    live.Start({"--midi-driver", "jack", "--audio-driver", "jack", "--dump"});
    ASSERT_TRUE(live.WaitFor("MIDI in:")) << live.Err();
    JackTestClient recorder;
    ConnectRecorder(&recorder);
    ASSERT_EQ(recorder.SampleRate(), rate);
    recorder.Record();

    const int keys[] = {60, 64, 67, 72, 69, 57};
    for (int key : keys) {
      recorder.Send({0x90, static_cast<uint8_t>(key), 100});
      ASSERT_TRUE(recorder.WaitSent());
      std::this_thread::sleep_for(std::chrono::milliseconds(350));
      recorder.Send({0x80, static_cast<uint8_t>(key), 0});
      ASSERT_TRUE(recorder.WaitSent());
      std::this_thread::sleep_for(std::chrono::milliseconds(300));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(500));  // the last note's release
    EXPECT_EQ(live.Stop(), 0) << live.Err();

    const std::vector<float> left = recorder.Left();
    const std::vector<size_t> onsets = Onsets(left, rate, 0.01f);
    const std::vector<SentMessage> sent = recorder.Sent();
    *spoiled = LostToTheServer(live, sent.size(), recorder, left, rate);
    ASSERT_EQ(onsets.size(), std::size(keys)) << "one onset a note: " << OnsetTimes(onsets, rate);
    std::vector<double> latencies;
    for (size_t i = 0; i < onsets.size(); ++i) {
      const SentMessage& on = sent[2 * i];
      const int64_t frames =
          static_cast<int64_t>(recorder.RecordStart() + onsets[i]) - static_cast<int64_t>(on.frame);
      const double ms = 1000.0 * static_cast<double>(frames) / rate;
      latencies.push_back(ms);
      // After it was sent, and long before the next: the exact frame is the freewheel tests'.
      EXPECT_GE(ms, 0.0) << "note " << i;
      EXPECT_LE(ms, 100.0) << "note " << i;
      // The held part of the note, clear of its start.
      const double f = StrongestFrequency(left, rate, onsets[i] + rate * 30 / 1000, rate / 5);
      EXPECT_LT(std::fabs(Semitones(f, SineFrequency(keys[i]))), 0.15)
          << "note " << i << ": " << f << " Hz";
    }
    const auto [low, high] = std::minmax_element(latencies.begin(), latencies.end());
    std::printf("note-on to sound at %u Hz: median %.1f ms, %.1f-%.1f ms over %zu notes\n", rate,
                Median(latencies), *low, *high, latencies.size());
    RecordProperty("latency_median_ms", std::to_string(Median(latencies)));
  });
}

INSTANTIATE_TEST_SUITE_P(Rates, LivePhrase, ::testing::Values(48000u, 22050u),
                         [](const auto& info) { return "At" + std::to_string(info.param); });

TEST(LiveRelease, AllNotesOffEndsHeldNotesWithinOneRelease) {
  UseServer(FixtureServer(48000));
  UntilUndisturbed([&](bool* spoiled) {
    LiveSession live;
    live.Start({"--midi-driver", "jack", "--audio-driver", "jack", "--dump"});
    ASSERT_TRUE(live.WaitFor("MIDI in:")) << live.Err();
    JackTestClient recorder;
    ConnectRecorder(&recorder);
    const uint32_t rate = recorder.SampleRate();
    recorder.Record();
    // An octave: the pair's peak over any 10 ms is its level, with no beating.
    for (uint8_t key : {57, 69})
      recorder.Send({0x90, key, 100});
    ASSERT_TRUE(recorder.WaitSent());
    std::this_thread::sleep_for(std::chrono::milliseconds(600));
    recorder.Send({0xB0, 123, 0});
    ASSERT_TRUE(recorder.WaitSent());
    std::this_thread::sleep_for(std::chrono::milliseconds(700));
    const std::vector<float> left = recorder.Left();
    const std::vector<SentMessage> sent = recorder.Sent();
    EXPECT_EQ(live.Stop(), 0) << live.Err();
    *spoiled = LostToTheServer(live, sent.size(), recorder, left, rate);

    const std::vector<size_t> onsets = Onsets(left, rate, 0.01f);
    ASSERT_EQ(onsets.size(), 1u) << OnsetTimes(onsets, rate);
    // The level held, over a stretch long enough that a dropped period can't hide it.
    const double held = Peak(left, onsets[0] + rate / 10, rate / 5);
    ASSERT_GT(held, 0.02);
    // From where the notes last fell below half their level to where they are gone.
    const size_t end = LastAbove(left, onsets[0], static_cast<float>(0.001 * held));
    const size_t falling = LastLoud(left, onsets[0], end, rate / 100, 0.5 * held);
    const double endAfterCc =
        1000.0 * (static_cast<double>(recorder.RecordStart() + end) - sent[2].frame) / rate;
    // The notes held until the message came; then they ended within one release: 16 ticks of
    // 6 dB (23 ms), plus two periods (the recorder's input comes a cycle after its MIDI out)
    // and the converter's delay.
    EXPECT_GT(endAfterCc, 0.0);
    EXPECT_LT(endAfterCc, 23.0 + 2 * 5.4 + 2.3 + 10.0);
    EXPECT_LT(1000.0 * static_cast<double>(end - falling) / rate, 30.0 + 10.0)
        << "from half level to silence";
  });
}

TEST(LiveRelease, ExitReleasesWhatSoundsAndLetsItDieAway) {
  UseServer(FixtureServer(48000));
  UntilUndisturbed([&](bool* spoiled) {
    LiveSession live(-0.5f);  // a release of 192 ticks, 279 ms
    live.Start({"--midi-driver", "jack", "--audio-driver", "jack", "--dump"});
    ASSERT_TRUE(live.WaitFor("MIDI in:")) << live.Err();
    JackTestClient recorder;
    ConnectRecorder(&recorder);
    const uint32_t rate = recorder.SampleRate();
    recorder.Record();
    recorder.Send({0x90, 69, 100});
    recorder.Send({0xB0, 64, 127});  // the pedal holds it too
    ASSERT_TRUE(recorder.WaitSent());
    std::this_thread::sleep_for(std::chrono::milliseconds(700));
    const auto stopped = std::chrono::steady_clock::now();
    EXPECT_EQ(live.Stop(SIGTERM), 0) << live.Err();
    EXPECT_LT(std::chrono::duration<double>(std::chrono::steady_clock::now() - stopped).count(),
              3.0);
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    const std::vector<float> left = recorder.Left();
    *spoiled = LostToTheServer(live, recorder.Sent().size(), recorder, left, rate);

    const std::vector<size_t> onsets = Onsets(left, rate, 0.01f);
    ASSERT_EQ(onsets.size(), 1u) << OnsetTimes(onsets, rate);
    // The level held, over a stretch long enough that a dropped period can't hide it.
    const double held = Peak(left, onsets[0] + rate / 10, rate / 5);
    ASSERT_GT(held, 0.02);
    const size_t end = LastAbove(left, onsets[0], static_cast<float>(0.01 * held));
    const size_t fading = LastLoud(left, onsets[0], end, rate / 100, 0.7 * held);
    // A stream stopped under a sounding note cuts it within a callback (5 ms); the release takes
    // tens of milliseconds from -3 dB to -40 dB.
    EXPECT_GT(1000.0 * static_cast<double>(end - fading) / rate, 30.0);
    EXPECT_LT(end + rate / 20, left.size()) << "the note never ended";
  });
}

TEST(LivePlay, PlaysASongOnA48000HzServerAtItsPitch) {
  UseServer(FixtureServer(48000));
  UntilUndisturbed([&](bool* spoiled) {
    LiveSession session;
    TestTrack t;  // 120 bpm, 960 ticks a second: key 69 from 0.5 s for 1 s
    t.At(480, {0x90, 69, 100});
    t.At(1440, {0x80, 69, 0});
    session.dir.Write("song.mid", MidiFileBytes(480, {t}));
    JackTestClient recorder;
    std::string error;
    ASSERT_TRUE(recorder.Open("recorder", &error)) << error;
    const uint32_t rate = recorder.SampleRate();
    const pid_t play =
        SpawnProcess({QUAVELOX_TOOL_PATH, "play", session.dir.File("song.mid"), "--bank",
                      session.dir.File("bank"), "--audio-driver", "jack", "-q"},
                     session.dir.File("play.log"), session.dir.File("play.log"));
    // The song begins with half a second of rest: time to find the stream's ports.
    bool connected = false;
    for (int i = 0; i < 400 && !connected; ++i) {
      connected = recorder.Connect("Quavelox:outport 0", recorder.InLeft());
      if (!connected) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ASSERT_TRUE(connected) << session.dir.Read("play.log");
    recorder.Record();
    EXPECT_EQ(WaitProcess(play), 0) << session.dir.Read("play.log");
    const std::vector<float> left = recorder.Left();
    *spoiled = HoleWhileSounding(recorder, left, rate);
    const std::vector<size_t> onsets = Onsets(left, rate, 0.01f);
    ASSERT_EQ(onsets.size(), 1u) << OnsetTimes(onsets, rate);
    const size_t end = LastAbove(left, onsets[0], 0.01f);
    const double seconds = static_cast<double>(end - onsets[0]) / rate;
    EXPECT_GT(seconds, 0.9);
    EXPECT_LT(seconds, 1.1);
    const double f = StrongestFrequency(left, rate, onsets[0] + rate / 10, rate / 2);
    EXPECT_LT(std::fabs(Semitones(f, SineFrequency(69))), 0.15) << f << " Hz";
  });
}

// The sound device's stream comes back on a JACK server started again under the same name.
TEST(LivePlay, PlaysOnWhenTheJackServerComesBack) {
  LiveSession session;
  const std::string name = "quavelox-back-" + std::to_string(getpid());
  PrivateServer server(session.dir.File("server"), name);
  ASSERT_TRUE(server.Start()) << server.Log();
  UseServer(name);
  // Key 69 held for a minute, far past the test's end however slow the server's restart is: the
  // player is stopped by a signal.
  TestTrack t;
  t.At(0, {0x90, 69, 100});
  t.At(60 * 960, {0x80, 69, 0});
  session.dir.Write("long.mid", MidiFileBytes(480, {t}));
  ChildGuard play{SpawnProcess({QUAVELOX_TOOL_PATH, "play", session.dir.File("long.mid"), "--bank",
                                session.dir.File("bank"), "--audio-driver", "jack", "-q"},
                               session.dir.File("play.log"), session.dir.File("play.log"))};
  ASSERT_GT(play.pid, 0);
  std::this_thread::sleep_for(std::chrono::milliseconds(1000));
  ASSERT_TRUE(server.Stop());
  ASSERT_TRUE(server.Start()) << server.Log();
  JackTestClient recorder(40.0);  // past the 30 s it may wait for sound
  std::string error;
  ASSERT_TRUE(recorder.Open("recorder", &error)) << error;
  const uint32_t rate = recorder.SampleRate();
  recorder.Record();
  // The device tries again once a second; give it many tries on a loaded machine. A try may open
  // a stream that fails at once while the new server settles, and the next try makes new ports,
  // so the recorder connects to the tool's port whenever it is there (a no-op once connected)
  // until half a second of unbroken sound has come through.
  const size_t half = rate / 2, window = rate / 100;
  auto soundingThrough = [&](const std::vector<float>& s) {
    if (s.size() < half) return false;
    for (size_t at = s.size() - half; at + window <= s.size(); at += window)
      if (Peak(s, at, window) <= 0.02) return false;
    return true;
  };
  std::vector<float> left;
  const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (!soundingThrough(left) && std::chrono::steady_clock::now() < limit) {
    recorder.Connect("Quavelox:outport 0", recorder.InLeft());
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    left = recorder.Left();
  }
  kill(play.pid, SIGINT);
  EXPECT_EQ(play.Wait(), 130) << session.dir.Read("play.log");
  ASSERT_TRUE(soundingThrough(left))
      << "no half second of sound in 30 s after the restart; recorded " << left.size()
      << " frames, peak " << Peak(left, 0, left.size())
      << "\nplay: " << session.dir.Read("play.log") << "\nserver: " << server.Log();
  const double f = StrongestFrequency(left, rate, left.size() - half, half);
  EXPECT_LT(std::fabs(Semitones(f, SineFrequency(69))), 0.15) << f << " Hz";
}

struct FailureCase {
  const char* name;
  std::vector<std::string> args;
  const char* server;  // "fixture", or a server that does not run
  const char* message;
};

void PrintTo(const FailureCase& c, std::ostream* os) {
  *os << c.name;
}

class LiveFailure : public ::testing::TestWithParam<FailureCase> {};

TEST_P(LiveFailure, SaysWhatIsMissingInOneLineAndExitsOne) {
  const FailureCase& c = GetParam();
  UseServer(std::string(c.server) == "fixture" ? FixtureServer(48000)
                                               : c.server + std::to_string(getpid()));
  const std::string name = c.name;
  if ((name == "AlsaSequencerAbsent" || name == "NoMidiDriverAtAll") &&
      access("/dev/snd/seq", F_OK) == 0) {
    GTEST_SKIP() << "this machine has an ALSA sequencer";
  }
  // No PulseAudio server at this address; JACK's is there but not chosen.
  setenv("PULSE_SERVER", "unix:/nonexistent/pulse/native", 1);
  LiveSession live;
  // A second instance holds the name for the case that needs it.
  LiveSession holder;
  if (std::string(c.name) == "ClientNameTaken") {
    holder.Start({"--midi-driver", "jack", "--audio-driver", "jack"});
    ASSERT_TRUE(holder.WaitFor("MIDI in:")) << holder.Err();
  }
  const auto start = std::chrono::steady_clock::now();
  live.Start(c.args);
  const int code = live.Stop(0, 15.0);
  EXPECT_EQ(code, 1) << live.Err();
  EXPECT_LT(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count(), 10.0);
  const std::string err = live.Err();
  EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
  EXPECT_NE(err.find(c.message), std::string::npos) << err;
  EXPECT_EQ(live.Out(), "");
  if (std::string(c.name) == "ClientNameTaken") {
    EXPECT_EQ(holder.Stop(), 0) << holder.Err();
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, LiveFailure,
    ::testing::Values(FailureCase{"NoJackServer",
                                  {"--midi-driver", "jack"},
                                  "quavelox-absent-",
                                  "no JACK server \"quavelox-absent-"},
                      FailureCase{
                          "NoMidiDriverAtAll",
                          {},
                          "quavelox-absent-",
                          "no MIDI input: no ALSA sequencer (/dev/snd/seq), and no JACK server"},
                      FailureCase{"OnlyTheChosenSoundSystem",
                                  {"--midi-driver", "jack", "--audio-driver", "pulse"},
                                  "fixture",
                                  "no sound output: no PulseAudio server could be reached"},
                      FailureCase{"NoSuchBank",
                                  {"--midi-driver", "jack", "--bank", "/nonexistent/bank"},
                                  "fixture",
                                  "/nonexistent/bank: no such bank directory"},
                      FailureCase{"AlsaSequencerAbsent",
                                  {"--midi-driver", "alsa"},
                                  "fixture",
                                  "the ALSA sequencer is not available (no /dev/snd/seq"},
                      FailureCase{"ClientNameTaken",
                                  {"--midi-driver", "jack"},
                                  "fixture",
                                  "a JACK client named quavelox is already running"},
                      FailureCase{"NoSuchSource",
                                  {"--midi-driver", "jack", "--connect", "nobody:out"},
                                  "fixture",
                                  "no JACK MIDI source matches \"nobody:out\""}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(LiveServerLoss, AServerKilledMidRunEndsTheToolWithOneLine) {
  LiveSession live;
  const std::string name = "quavelox-killed-" + std::to_string(getpid());
  PrivateServer server(live.dir.File("server"), name);
  ASSERT_TRUE(server.Start()) << server.Log();
  UseServer(name);
  live.Start({"--midi-driver", "jack", "--audio-driver", "jack"});
  ASSERT_TRUE(live.WaitFor("MIDI in:")) << live.Err();
  kill(server.Pid(), SIGKILL);
  EXPECT_EQ(live.Stop(0, 15.0), 1) << live.Err();
  EXPECT_NE(live.Err().find("quavelox: live: the JACK server has gone away"), std::string::npos)
      << live.Err();
}

// The counts in the tool's warning lines that contain `what` ("System Exclusive message"), summed:
// each line says how many since the line before.
int WarnedCount(const std::string& err, const std::string& what) {
  int total = 0;
  std::istringstream lines(err);
  std::string line;
  const std::string prefix = "quavelox: live: ";
  while (std::getline(lines, line)) {
    if (line.rfind(prefix, 0) == 0 && line.find(what) != std::string::npos)
      total += std::atoi(line.c_str() + prefix.size());
  }
  return total;
}

// Waits for `text` in the tool's standard error; false after `seconds`.
bool WaitForErr(const LiveSession& live, const std::string& text, double seconds = 10.0) {
  const auto limit = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  while (live.Err().find(text) == std::string::npos) {
    if (std::chrono::steady_clock::now() >= limit) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

// Whether the server has reported an xrun to `recorder` since it counted `before`: MIDI sent
// then may have been lost on the way. Asked before the tool stops, whose exit may cost xruns of
// its own (a tool killed for a failed test always does).
bool XrunSince(const JackTestClient& recorder, uint32_t before) {
  std::this_thread::sleep_for(std::chrono::milliseconds(200));  // the server tells a little later
  return recorder.Xruns() > before;
}

TEST(LiveEvents, EachJackEventIsParsedOnItsOwn) {
  UseServer(FixtureServer(48000));
  struct Step {
    Bytes event;                // one JACK MIDI event
    std::vector<Bytes> dumped;  // the messages the tool takes from it
  };
  const std::vector<Step> steps = {
      {{0xF0, 0x01, 0x02}, {}},  // never ends: dropped, and nothing after it is swallowed
      {{0x90, 60, 100}, {{0x90, 60, 100}}},
      {{0x90, 62, 100, 64, 100}, {{0x90, 62, 100}, {0x90, 64, 100}}},  // running status
      {{62, 0}, {}},  // no running status from the event before
      {{0xF0, 0x7E, 0x7F, 0x09, 0x01, 0xF7, 0x80, 60, 0},
       {{0xF0, 0x7E, 0x7F, 0x09, 0x01, 0xF7}, {0x80, 60, 0}}},
      {{0xF0, 0x43, 0x10, 0x91, 67, 90}, {{0x91, 67, 90}}},  // a status byte ends the SysEx
      {{0xB0, 7, 0xFA, 90, 0xF8}, {{0xFA}, {0xB0, 7, 90}}},  // real-time bytes stand alone
      {{0x91, 72, 127}, {{0x91, 72, 127}}},
  };
  std::vector<Bytes> expected;
  for (const Step& s : steps)
    expected.insert(expected.end(), s.dumped.begin(), s.dumped.end());
  UntilUndisturbed([&](bool* spoiled) {
    LiveSession live;
    live.Start({"--midi-driver", "jack", "--audio-driver", "jack", "--dump"});
    ASSERT_TRUE(live.WaitFor("MIDI in:")) << live.Err();
    JackTestClient recorder(1.0);
    ConnectRecorder(&recorder);
    const uint32_t xruns = recorder.Xruns();
    for (const Step& s : steps) {
      recorder.Send(s.event);
      ASSERT_TRUE(recorder.WaitSent());
    }
    const bool arrived = live.WaitFor("note-on ch 2 key 72 vel 127");
    *spoiled = XrunSince(recorder, xruns) && DumpedBytes(live.Out()).size() < expected.size();
    ASSERT_TRUE(arrived) << live.Out() << live.Err();
    // The warnings come from the tool's loop, a little after the messages.
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while ((WarnedCount(live.Err(), "System Exclusive message") < 2 ||
            WarnedCount(live.Err(), "incomplete MIDI message") < 1) &&
           std::chrono::steady_clock::now() < limit) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_EQ(live.Stop(SIGINT), 0) << live.Err();
    EXPECT_EQ(DumpedBytes(live.Out()), expected) << live.Out();
    const std::string err = live.Err();
    EXPECT_EQ(WarnedCount(err, "System Exclusive message"), 2) << err;
    EXPECT_EQ(WarnedCount(err, "incomplete MIDI message"), 1) << err;
  });
}

// A FIFO the test holds open for reading and, past the tool's first line, never reads: with room
// for 4,096 bytes, its writer blocks once it holds that much.
class UnreadPipe {
 public:
  static constexpr int kRoom = 4096;
  explicit UnreadPipe(const std::string& path) {
    if (mkfifo(path.c_str(), 0600) == 0) fd_ = open(path.c_str(), O_RDONLY | O_NONBLOCK);
    if (fd_ >= 0) room_ = fcntl(fd_, F_SETPIPE_SZ, kRoom);
  }
  ~UnreadPipe() {
    if (fd_ >= 0) close(fd_);
  }
  bool Ready() const { return room_ == kRoom; }
  // Reads what the tool wrote until `text` and the end of its line have come; false after 10 s.
  bool ReadLine(const std::string& text) {
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (std::chrono::steady_clock::now() < limit) {
      char buffer[256];
      const ssize_t n = read(fd_, buffer, sizeof buffer);
      if (n > 0) read_.append(buffer, static_cast<size_t>(n));
      const size_t at = read_.find(text);
      if (at != std::string::npos && read_.find('\n', at) != std::string::npos) return true;
      if (n <= 0) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
  }
  // Bytes written and not read.
  int Held() const {
    int held = 0;
    return ioctl(fd_, FIONREAD, &held) == 0 ? held : -1;
  }
  const std::string& Read() const { return read_; }

 private:
  int fd_ = -1;
  int room_ = -1;
  std::string read_;
};

struct BlockedOutputCase {
  const char* name;
  bool warningsToo;  // standard error into the same unread pipe
};

void PrintTo(const BlockedOutputCase& c, std::ostream* os) {
  *os << c.name;
}

class LiveBlockedOutput : public ::testing::TestWithParam<BlockedOutputCase> {};

// The dump's reader stops reading: the tool's writes would block. MIDI still reaches the engine,
// the warnings still come out, and SIGTERM still ends the tool.
TEST_P(LiveBlockedOutput, MidiStillReachesTheEngineAndTermEndsTheTool) {
  const BlockedOutputCase& c = GetParam();
  UseServer(FixtureServer(48000));
  UntilUndisturbed([&](bool* spoiled) {
    LiveSession live;
    UnreadPipe out(live.dir.File("live.out"));
    ASSERT_TRUE(out.Ready()) << std::strerror(errno);
    if (c.warningsToo) {
      ASSERT_EQ(symlink(live.dir.File("live.out").c_str(), live.dir.File("live.err").c_str()), 0);
    }
    live.Start({"--midi-driver", "jack", "--audio-driver", "jack", "--dump"});
    ASSERT_TRUE(out.ReadLine("MIDI in:")) << out.Read() << (c.warningsToo ? "" : live.Err());
    JackTestClient recorder;
    ConnectRecorder(&recorder);
    const uint32_t rate = recorder.SampleRate();
    const uint32_t xruns = recorder.Xruns();
    recorder.Record();

    // Seven volume messages an event, which play nothing, until the pipe holds no more lines.
    const Bytes volumes = {0xB0, 7, 127, 7, 127, 7, 127, 7, 127, 7, 127, 7, 127, 7, 127};
    int events = 0;
    auto sendVolumes = [&] {
      for (int i = 0; i < 4; ++i)
        recorder.Send(volumes);
      events += 4;
      ASSERT_TRUE(recorder.WaitSent());
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    };
    while (out.Held() < UnreadPipe::kRoom - 100 && events < 120)
      sendVolumes();
    ASSERT_GE(out.Held(), UnreadPipe::kRoom - 100) << "after " << events << " events";

    // A warning on standard error, written before the note comes.
    recorder.Send({0xF0, 0x01, 0x02});
    ASSERT_TRUE(recorder.WaitSent());
    if (c.warningsToo) {
      std::this_thread::sleep_for(std::chrono::milliseconds(300));
    } else {
      EXPECT_TRUE(WaitForErr(live, "1 System Exclusive message dropped")) << live.Err();
    }
    recorder.Send({0x90, 69, 100});
    ASSERT_TRUE(recorder.WaitSent());
    std::this_thread::sleep_for(std::chrono::milliseconds(700));
    if (!c.warningsToo) {
      // Lines the pipe has no room for are counted, not waited for.
      while (live.Err().find("dump line") == std::string::npos && events < 240)
        sendVolumes();
      EXPECT_TRUE(WaitForErr(live, "dump line")) << live.Err();
    }
    const bool lost = XrunSince(recorder, xruns);
    EXPECT_EQ(live.Stop(SIGTERM, 10.0), 0) << (c.warningsToo ? "" : live.Err());

    const std::vector<float> left = recorder.Left();
    const std::vector<size_t> onsets = Onsets(left, rate, 0.01f);
    *spoiled = (lost && onsets.size() != 1) || HoleWhileSounding(recorder, left, rate);
    ASSERT_EQ(onsets.size(), 1u) << OnsetTimes(onsets, rate);
    const double f = StrongestFrequency(left, rate, onsets[0] + rate * 30 / 1000, rate / 5);
    EXPECT_LT(std::fabs(Semitones(f, SineFrequency(69))), 0.15) << f << " Hz";
  });
}

INSTANTIATE_TEST_SUITE_P(Cases, LiveBlockedOutput,
                         ::testing::Values(BlockedOutputCase{"DumpUnread", false},
                                           BlockedOutputCase{"DumpAndWarningsUnread", true}),
                         [](const auto& info) { return std::string(info.param.name); });

// Programs run over and over beside a test, each on a thread of its own, until it ends: JACK
// clients that come and go. A run that outlasts 5 s is killed (a JACK client can hang on its way
// out), so the test never waits on one.
class ClientChurn {
 public:
  explicit ClientChurn(const std::vector<std::vector<std::string>>& programs) {
    for (const std::vector<std::string>& args : programs)
      threads_.emplace_back([this, args] { Loop(args); });
  }
  ~ClientChurn() {
    stop_.store(true);
    for (std::thread& t : threads_)
      t.join();
  }
  ClientChurn(const ClientChurn&) = delete;
  ClientChurn& operator=(const ClientChurn&) = delete;

  // Runs that have ended so far.
  int Runs() const { return runs_.load(); }

 private:
  void Loop(const std::vector<std::string>& args) {
    while (!stop_.load()) {
      const pid_t pid = SpawnProcess(args, "/dev/null", "/dev/null");
      if (pid <= 0) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        continue;
      }
      const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(5);
      while (waitpid(pid, nullptr, WNOHANG) == 0) {
        if (std::chrono::steady_clock::now() > limit) {
          kill(pid, SIGKILL);
          waitpid(pid, nullptr, 0);
          break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      }
      ++runs_;
    }
  }

  std::atomic<bool> stop_{false};
  std::atomic<int> runs_{0};
  std::vector<std::thread> threads_;
};

struct ChurnCase {
  const char* name;
  std::vector<std::vector<std::string>> programs;  // run over and over beside the starts
};

void PrintTo(const ChurnCase& c, std::ostream* os) {
  *os << c.name;
}

class LiveStartup : public ::testing::TestWithParam<ChurnCase> {};

// Other clients coming and going while the tool starts, as a patchbay polling the graph or
// connecting new ports does: every start reaches its "MIDI in:" line with its outputs connected
// to the system's playback ports, its input takes what a sender sends, and SIGTERM ends it with
// 0. RtAudio's own connection of the outputs failed, and the start with it, when another client
// had connected one first. When a client left while the tool's first
// JACK client was opening, libjack kept the departed client's semaphore for the tool's next
// client, the MIDI input's, which was then never run: the input stayed deaf, and the server
// stalled each change of its graph until the sound device's open ran out of time.
TEST_P(LiveStartup, EveryStartTakesMidiAndEndsCleanly) {
  UseServer(FixtureServer(48000));
  constexpr int kStarts = 20;
  // The test's one client, open from before the churn begins to after it ends: libjack keeps
  // its record of the tool's clients right only for a client that opened with none leaving (see
  // live_command.cpp), and it can deadlock a client that closes while others come and go (the
  // client's notification thread is cancelled holding a lock).
  JackTestClient sender(0);
  std::string error;
  ASSERT_TRUE(sender.Open("sender", &error)) << error;
  const ClientChurn churn(GetParam().programs);
  LiveSession live;
  for (int start = 1; start <= kStarts; ++start) {
    SCOPED_TRACE("start " + std::to_string(start));
    live.Start({"--midi-driver", "jack", "--audio-driver", "jack", "--dump"});
    // A start may take long on a loaded machine; it must not fail or hang.
    ASSERT_TRUE(live.WaitFor("MIDI in: quavelox:midi_in", 30.0)) << live.Err();
    EXPECT_TRUE(sender.Connected("quavelox:out_left", "system:playback_1"));
    EXPECT_TRUE(sender.Connected("quavelox:out_right", "system:playback_2"));
    ASSERT_TRUE(sender.Connect(sender.MidiOut(), "quavelox:midi_in"));
    // Sent again until it shows: a cycle a loaded server drops loses the MIDI in it.
    bool arrived = false;
    for (int i = 0; i < 12 && !arrived; ++i) {
      sender.Send({0x90, 60, 100});
      ASSERT_TRUE(sender.WaitSent());
      arrived = live.WaitFor("note-on ch 1 key 60 vel 100", 0.25);
    }
    EXPECT_TRUE(arrived) << "the input took nothing: " << live.Out() << live.Err();
    EXPECT_EQ(live.Stop(SIGTERM), 0) << live.Err();
  }
  EXPECT_GE(churn.Runs(), kStarts) << "other clients hardly came and went";
}

INSTANTIATE_TEST_SUITE_P(
    Churn, LiveStartup,
    // Each client name once: two clients opening under one name at once upset the server itself
    // (libjack's notification socket is named after the client), which says nothing of the tool.
    ::testing::Values(ChurnCase{"ClientsThatAskAndLeave",
                                {{"jack_lsp"},
                                 {"jack_samplerate"},
                                 {"jack_bufsize"},
                                 {"jack_wait", "-c"},
                                 {"jack_connect", "churn:out", "quavelox:midi_in"}}},
                      ChurnCase{"AClientThatConnectsTheOutputs",
                                {{"jack_lsp"},
                                 {"jack_samplerate"},
                                 {"jack_connect", "quavelox:out_left", "system:playback_1"}}}),
    [](const auto& info) { return std::string(info.param.name); });

// A JACK server of the test's own on the dummy backend with `options` of its own, started in
// the background as start-server.sh starts one and stopped by its pid with stop-server.sh, which
// finds it in `dir`.
class DummyServer {
 public:
  DummyServer(const std::string& dir, const std::string& name, const std::string& options)
      : dir_(dir) {
    std::filesystem::create_directories(dir);
    std::ofstream(dir + "/name") << name << "\n";
    setenv("JACK_DEFAULT_SERVER", name.c_str(), 1);
    const std::string start = "jackd --no-realtime -d dummy -r 48000 -p 256 " + options +
                              " </dev/null >" + dir + "/server.log 2>&1 & echo $! >" + dir +
                              "/server.pid";
    started_ =
        WaitProcess(SpawnProcess({"sh", "-c", start}, "/dev/null", "/dev/null")) == 0 &&
        WaitProcess(SpawnProcess({"jack_wait", "-w", "-t", "5"}, "/dev/null", "/dev/null")) == 0;
  }
  ~DummyServer() {
    std::system(
        (std::string(QUAVELOX_JACK_SCRIPTS) + "/stop-server.sh " + dir_ + " >/dev/null").c_str());
  }
  DummyServer(const DummyServer&) = delete;
  DummyServer& operator=(const DummyServer&) = delete;

  bool Started() const { return started_; }
  std::string Log() const { return ReadWholeFile(dir_ + "/server.log"); }

 private:
  std::string dir_;
  bool started_ = false;
};

// A server the stream can't play on: one line that says why, and exit 1.
TEST(LiveStartup, SaysWhyTheJackStreamDidNotOpen) {
  LiveSession live;
  const DummyServer server(live.dir.File("server"),
                           "quavelox-one-playback-" + std::to_string(getpid()), "-P 1");
  ASSERT_TRUE(server.Started()) << server.Log();
  live.Start({"--midi-driver", "jack", "--audio-driver", "jack"});
  EXPECT_EQ(live.Stop(0, 15.0), 1) << live.Err();
  const std::string err = live.Err();
  EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
  EXPECT_NE(
      err.find("quavelox: live: no sound output on JACK: no JACK client has 2 playback ports"),
      std::string::npos)
      << err;
}

}  // namespace
