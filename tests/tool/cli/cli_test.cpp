// The tool's command line, run as a process: stream output, bad input and bad usage, with
// their exit codes.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <vector>

#include "support/fixture_bank.h"
#include "support/temp_dir.h"
#include "tool/device_nodes.h"
#include "tool/test_song.h"
#include "tool/tool_process.h"

namespace {

// Runs the tool on small files made afresh for each test and checks its exit code, its output and
// the files it writes. The fixture's SetUp writes one good song, several MIDI files each broken in
// one way, a FIFO and a usable bank; the tests then pass these paths as arguments. Exit code 1
// stands for input or output that fails and 2 for a wrong command line. Most runs go through this
// helper, but the test of a failing standard output spawns the process itself, to choose where
// stdout goes.
ToolRun RunQuavelox(const TempDir& dir, std::vector<std::string> args) {
  return RunToolProcess(dir.path(), std::move(args));
}

class CliTest : public ::testing::Test {
 protected:
  void SetUp() override {
    TestTrack conductor;
    conductor.Tempo(0, 500000);
    TestTrack notes;
    notes.At(0, {0x90, 0x3C, 0x40});
    notes.data.insert(notes.data.end(), {0x60, 0x3C, 0x00});  // running status, 96 ticks on
    // The bytes above were inserted directly and not through At, so the track's last tick is set
    // by hand: 0 plus the delta 0x60, which is 96.
    notes.lastTick = 96;
    dir.Write("song.mid", MidiFileBytes(480, {conductor, notes}));
    // Differs from the real signature MThd in the fourth byte only, while short.mid has the right
    // signature and no header after it.
    dir.Write("text.txt", std::string("MThx this is not a MIDI file"));
    dir.Write("short.mid", std::string("MThd"));
    std::vector<uint8_t> tooMany = MidiFileBytes(480, {});
    // Bytes 10 and 11 of a MIDI header are the track count, high byte first: 1 * 256 + 0 = 256,
    // one more than the tool takes. No track chunks follow, so the count itself has to be refused.
    tooMany[10] = 1;  // 256 tracks
    tooMany[11] = 0;
    dir.Write("many.mid", tooMany);
    std::vector<uint8_t> noDivision = MidiFileBytes(0, {notes});
    dir.Write("nodivision.mid", noDivision);
    TestTrack slow;  // a quarter note lasts 16.8 s, and the last event comes 4,000 of them in
    slow.Tempo(0, 0xFFFFFF);
    // With one tick to the quarter, tick 4000 falls at 4000 * 16.777215 s, about 67,109 s or 18.6
    // hours.
    slow.At(4000, {0x90, 0x3C, 0x40});
    dir.Write("long.mid", MidiFileBytes(1, {slow}));
    mkfifo(dir.File("fifo").c_str(), 0600);  // nobody writes it: reading it would wait forever

    const FixtureBank bank = SteadyLoopBank();
    std::filesystem::create_directory(dir.File("bank"));
    bank.WriteTo(dir.File("bank"));
  }

  TempDir dir;
};

TEST_F(CliTest, StreamWritesTheMergedBytesExactly) {
  const ToolRun r = RunQuavelox(dir, {"stream", dir.File("song.mid"), "-o", dir.File("song.bin")});
  // A fatal check, so that a failed run shows the tool's error and not a failed read of song.bin.
  ASSERT_EQ(r.code, 0) << r.err;
  // Track 0's tempo, then track 1's note on at the same tick, then the running-status note
  // written with its status, then the terminator.
  const std::string expected = {0x00,   '\xFF', 0x51, 0x03, 0x07,   '\xA1', 0x20, 0x00,
                                '\x90', 0x3C,   0x40, 0x60, '\x90', 0x3C,   0x00, 0x00};
  EXPECT_EQ(dir.Read("song.bin"), expected);
}

TEST_F(CliTest, StreamTextPrintsOneEventALine) {
  // The same song as text, on stdout. The last event is a note on with velocity 0, which MIDI
  // treats as a note off, hence its "(off)" label.
  const ToolRun r = RunQuavelox(dir, {"stream", dir.File("song.mid"), "--text"});
  ASSERT_EQ(r.code, 0) << r.err;
  const std::string expected =
      "         0        0  ff 51 03 07 a1 20 tempo\n"
      "         0        0  90 3c 40     note on\n"
      "        96       96  90 3c 00     note on (off)\n";
  EXPECT_EQ(r.out, expected);
}

TEST_F(CliTest, BadInputNamesTheFileAndExitsOne) {
  const std::string out = dir.File("out.wav");
  // The message is the text expected right after the "quavelox: " prefix. Most render cases give
  // no --bank: the bad input has to be what is reported, whether or not a bank can be found.
  const struct {
    std::vector<std::string> args;
    std::string message;
  } cases[] = {
      {{"render", dir.File("missing.mid"), "-o", out}, dir.File("missing.mid") + ": no such file"},
      {{"render", dir.path(), "-o", out}, dir.path() + ": is a directory"},
      {{"render", "/dev/zero", "-o", out}, "/dev/zero: is not a regular file"},
      {{"render", dir.File("fifo"), "-o", out}, dir.File("fifo") + ": is not a regular file"},
      {{"stream", dir.File("fifo"), "--text"}, dir.File("fifo") + ": is not a regular file"},
      {{"render", dir.File("text.txt"), "-o", out}, dir.File("text.txt") + ": not a MIDI file"},
      {{"render", dir.File("short.mid"), "-o", out}, dir.File("short.mid") + ": not a MIDI file"},
      {{"render", dir.File("long.mid"), "-o", out, "--bank", dir.File("bank")},
       dir.File("long.mid") + ": the song is too long for a WAV file"},
      {{"stream", dir.File("many.mid"), "--text"}, dir.File("many.mid") + ": more than 255 tracks"},
      {{"stream", dir.File("nodivision.mid"), "--text"}, dir.File("nodivision.mid") + ":"},
      {{"play", dir.File("text.txt")}, dir.File("text.txt") + ": not a MIDI file"},
      {{"render", dir.File("song.mid"), "-o", dir.File("no/such/dir/out.wav"), "--bank",
        dir.File("bank")},
       dir.File("no/such/dir/out.wav") + ": can't be written"},
      {{"render", dir.File("song.mid"), "-o", out, "--bank", dir.File("nobank")},
       dir.File("nobank") + ": no such bank directory"},
      {{"stream", dir.File("song.mid"), "-o", dir.File("no/such/dir/s.bin")},
       dir.File("no/such/dir/s.bin") + ": can't be written"},
  };
  for (const auto& c : cases) {
    const ToolRun r = RunQuavelox(dir, c.args);
    EXPECT_EQ(r.code, 1) << c.args[0] << " " << c.args[1];
    EXPECT_NE(r.err.find("quavelox: " + c.message), std::string::npos) << r.err;
    // Exactly one newline: the error is a single line, with no usage text or second message after
    // it.
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
  }
  // Checked once after the loop, since the render cases that could have created a WAV share this
  // path.
  EXPECT_FALSE(std::filesystem::exists(out)) << "no WAV is left behind by a failed render";
}

TEST_F(CliTest, BadUsageExitsTwo) {
  const std::string song = dir.File("song.mid");
  // NaN has its own cases because it compares false with both ends of a range, so a test for
  // "below the minimum or above the maximum" would let it through. The plain stream case lacks
  // both -o and --text.
  const std::vector<std::vector<std::string>> cases = {
      {},
      {"frobnicate"},
      {"render", song},
      {"render", "-o", dir.File("out.wav")},
      {"render", song, "-o", dir.File("out.wav"), "--volume", "1.5"},
      {"render", song, "-o", dir.File("out.wav"), "--reverb-gain", "-0.1"},
      {"render", song, "-o", dir.File("out.wav"), "--reverb-ms", "40000"},
      {"render", song, "-o", dir.File("out.wav"), "--volume", "nan"},
      {"render", song, "-o", dir.File("out.wav"), "--reverb-gain", "nan"},
      {"render", song, "-o", dir.File("out.wav"), "--volume", "inf"},
      {"render", song, "-o", dir.File("out.wav"), "--frob"},
      {"stream", song},
      {"play"},
  };
  for (const auto& args : cases) {
    const ToolRun r = RunQuavelox(dir, args);
    // The first case has no arguments, so args[0] can't be read unconditionally. The count helps
    // tell the render cases apart.
    EXPECT_EQ(r.code, 2) << (args.empty() ? "(none)" : args[0]) << " " << args.size();
  }
}

TEST_F(CliTest, AFailingStandardOutputFailsTheCommand) {
  // Creating a device node usually needs privileges that a test run may lack, so the test is
  // skipped without them.
  if (!MakeMemoryDevice(dir.File("full"), kFullDeviceMinor)) GTEST_SKIP() << "no device nodes";
  const std::vector<std::vector<std::string>> cases = {
      {"version"},
      {"stream", dir.File("song.mid"), "--text"},
      {"bank", "--bank", dir.File("bank")},
      {"bank", "--bank", dir.File("bank"), "--json"},
      {"render", dir.File("song.mid"), "-o", dir.File("out.wav"), "--bank", dir.File("bank")},
  };
  // The render case can write its WAV normally; only the summary line goes to the failing device,
  // and that alone must make the exit code 1. Where output is buffered, text as short as the
  // version may not fail until it is flushed.
  for (const auto& args : cases) {
    std::vector<std::string> argv = args;
    argv.insert(argv.begin(), QUAVELOX_TOOL_PATH);
    const int code = WaitProcess(SpawnProcess(argv, dir.File("full"), dir.File("err")));
    EXPECT_EQ(code, 1) << args[0] << " " << args.size();
    EXPECT_EQ(dir.Read("err").rfind("quavelox: standard output: write failed", 0), 0u)
        << args[0] << ": " << dir.Read("err");
  }
}

TEST_F(CliTest, RenderPrintsTheSummaryLine) {
  const ToolRun r = RunQuavelox(dir, {"render", dir.File("song.mid"), "-o", dir.File("out.wav"),
                                      "--bank", dir.File("bank"), "-q"});
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.out.rfind(dir.File("out.wav") + ": ", 0), 0u) << r.out;
  // One note: one voice, in the singular.
  for (const char* part :
       {" s, peak ", " dBFS, ", " clipped samples, at most ", " at most 1 voice at once\n"}) {
    EXPECT_NE(r.out.find(part), std::string::npos) << r.out;
  }
  EXPECT_EQ(r.err, "") << "no progress bar when stderr is not a terminal";

  // A marker and no notes. At MIDI's default tempo of 500,000 µs a quarter, tick 960 of 480 to the
  // quarter is 2 quarters, or 1.0 s, the length both messages give.
  TestTrack marker;
  marker.At(960, {0xFF, 0x06, 0x01, 'x'});
  dir.Write("silent.mid", MidiFileBytes(480, {marker}));
  const ToolRun silent = RunQuavelox(dir, {"render", dir.File("silent.mid"), "-o",
                                           dir.File("silent.wav"), "--bank", dir.File("bank")});
  // A song without notes is a warning on stderr and not a failure: the WAV is still written and
  // the code stays 0.
  ASSERT_EQ(silent.code, 0) << silent.err;
  EXPECT_EQ(silent.err, "quavelox: " + dir.File("silent.mid") + ": no notes to play; " +
                            dir.File("silent.wav") + " holds 1.0 s of silence\n");
  // Silence has a peak of 0, whose logarithm is minus infinity, so "-inf" is the right text here.
  // Zero voices takes the plural.
  EXPECT_NE(silent.out.find(": 1.0 s, peak -inf dBFS, 0 clipped samples, at most 0 voices"),
            std::string::npos)
      << silent.out;
}

}  // namespace
