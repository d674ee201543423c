// `quavelox render A.mid B.mid ... -o DIR/`, run as a process: each song's WAV is the one a
// render of it alone writes, failures are named while the others complete, and a signalled
// batch leaves no partial file.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <filesystem>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "song/batch_render.h"
#include "support/fixture_bank.h"
#include "support/temp_dir.h"
#include "tool/test_song.h"
#include "tool/tool_process.h"

namespace {

namespace fs = std::filesystem;

// Builds a one-track song with one note a beat at 480 ticks to the beat. Each note lasts 400
// ticks, so the key is up for 80 ticks before it is struck again: the second note runs from 480 to
// 880.
std::vector<uint8_t> Notes(uint8_t key, uint32_t beats) {
  TestTrack t;
  for (uint32_t beat = 0; beat < beats; ++beat) {
    t.At(beat * 480, {0x90, key, 100});
    t.At(beat * 480 + 400, {0x80, key, 0});
  }
  return MidiFileBytes(480, {t});
}

// Returns a set because directory order is unspecified, so tests can compare whole contents. The
// iterator throws when the directory doesn't exist.
std::set<std::string> NamesIn(const std::string& dir) {
  std::set<std::string> names;
  for (const auto& entry : fs::directory_iterator(dir))
    names.insert(entry.path().filename().string());
  return names;
}

class BatchRenderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    FixtureBank bank;
    std::vector<int16_t> ramp(64);
    // The index is unsigned, so 300 * i - 9000 wraps below zero for small i, and the cast to 16
    // bits brings the negative value back: the ramp runs from -9000 to 9900.
    for (size_t i = 0; i < ramp.size(); ++i)
      ramp[i] = static_cast<int16_t>(300 * i - 9000);
    bank.AddProgram(0, {LoopedRegion(bank.AddSamples(ramp), 0, 63, 60)});
    fs::create_directory(dir.File("bank"));
    bank.WriteTo(dir.File("bank"));
    fs::create_directory(dir.File("songs"));
  }

  // Adds the fixture bank to every command, so callers pass only the arguments their test is
  // about.
  ToolRun Tool(std::vector<std::string> args) {
    args.insert(args.end(), {"--bank", dir.File("bank")});
    return RunToolProcess(scratch.path(), args);
  }

  TempDir dir;
  // Holds the output of the tool's own process, apart from the songs, the bank and the WAVs in
  // dir.
  TempDir scratch;
};

TEST_F(BatchRenderTest, EachSongGetsTheWavItsOwnRenderWrites) {
  const std::vector<std::string> names = {"low", "middle", "high", "long"};
  std::vector<std::string> songs;
  // The keys are 48, 60, 72 and 84 and the lengths 4, 6, 8 and 64 beats, so each song has its own
  // WAV and a mixed-up output would show.
  for (size_t i = 0; i < names.size(); ++i) {
    dir.Write("songs/" + names[i] + ".mid",
              Notes(static_cast<uint8_t>(48 + 12 * i), i == 3 ? 64 : 4 + 2 * i));
    songs.push_back(dir.File("songs/" + names[i] + ".mid"));
  }
  // One job renders the songs in turn; three jobs are fewer than the four songs, so the last must
  // wait for a free worker.
  for (const char* jobs : {"1", "3"}) {
    const std::string out = dir.File(std::string("out-") + jobs);
    std::vector<std::string> args = {"render"};
    args.insert(args.end(), songs.begin(), songs.end());
    // The trailing slash names a directory, which the test leaves for the tool to create.
    args.insert(args.end(), {"-o", out + "/", "-j", jobs});
    const ToolRun r = Tool(args);
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(NamesIn(out),
              (std::set<std::string>{"high.wav", "long.wav", "low.wav", "middle.wav"}));
    for (size_t i = 0; i < names.size(); ++i) {
      const ToolRun alone = Tool({"render", songs[i], "-o", dir.File("alone.wav")});
      ASSERT_EQ(alone.code, 0) << alone.err;
      // Compared inside EXPECT_TRUE so that a mismatch doesn't print two binary files.
      EXPECT_TRUE(ReadWholeFile(out + "/" + names[i] + ".wav") == dir.Read("alone.wav"))
          << names[i] << " with -j " << jobs;
      EXPECT_NE(r.out.find(out + "/" + names[i] + ".wav: "), std::string::npos) << r.out;
    }
    EXPECT_NE(r.out.find("4 songs, "), std::string::npos) << r.out;
    EXPECT_NE(r.out.find(" of music in "), std::string::npos) << r.out;
  }
}

// The bad song stands between two good ones, so a batch that gave up at the first failure could
// lose fine.wav. The exit code is 1 although two songs were written, and the bad one leaves no
// WAV.
TEST_F(BatchRenderTest, AFailedSongIsNamedAndTheOthersComplete) {
  dir.Write("songs/good.mid", Notes(60, 4));
  dir.Write("songs/bad.mid", std::string("not a MIDI file"));
  dir.Write("songs/fine.mid", Notes(64, 4));
  const ToolRun r = Tool({"render", dir.File("songs/good.mid"), dir.File("songs/bad.mid"),
                          dir.File("songs/fine.mid"), "-o", dir.File("out/")});
  EXPECT_EQ(r.code, 1);
  EXPECT_NE(r.err.find("quavelox: " + dir.File("songs/bad.mid") + ": not a MIDI file"),
            std::string::npos)
      << r.err;
  EXPECT_NE(r.err.find("1 of 3 songs failed: " + dir.File("songs/bad.mid")), std::string::npos)
      << r.err;
  EXPECT_EQ(NamesIn(dir.File("out")), (std::set<std::string>{"fine.wav", "good.wav"}));
}

// The directory and the extension are both dropped, so tune.mid and other/tune.midi map to the
// same out/tune.wav. This is a usage error with exit code 2, not the 1 of a failed render.
TEST_F(BatchRenderTest, SongsThatWouldShareAWavAreRefusedBeforeAnyRender) {
  fs::create_directory(dir.File("songs/other"));
  dir.Write("songs/tune.mid", Notes(60, 4));
  dir.Write("songs/other/tune.midi", Notes(62, 4));
  const ToolRun r = Tool({"render", dir.File("songs/tune.mid"), dir.File("songs/other/tune.midi"),
                          "-o", dir.File("out/")});
  EXPECT_EQ(r.code, 2);
  EXPECT_NE(r.err.find("would both write " + dir.File("out/tune.wav")), std::string::npos) << r.err;
  EXPECT_FALSE(fs::exists(dir.File("out/tune.wav")));

  const ToolRun jobs =
      Tool({"render", dir.File("songs/tune.mid"), "-o", dir.File("one.wav"), "-j", "2"});
  EXPECT_EQ(jobs.code, 2) << "--jobs belongs to a batch";
}

TEST_F(BatchRenderTest, ASignalledBatchLeavesNoPartialFile) {
  std::vector<std::string> args = {QUAVELOX_TOOL_PATH, "render"};
  for (int i = 0; i < 4; ++i) {
    const std::string name = "songs/long" + std::to_string(i) + ".mid";
    // No tempo is set, so MIDI's default of 120 beats a minute applies and 3600 beats last 1800
    // seconds, long enough for the signal to arrive in mid-render.
    dir.Write(name, Notes(static_cast<uint8_t>(50 + i), 3600));  // half an hour each
    args.push_back(dir.File(name));
  }
  args.insert(args.end(), {"-o", dir.File("out/"), "-j", "2", "--bank", dir.File("bank")});
  // Must exist before the loop below, since NamesIn would throw if it looked before the tool had
  // made the directory.
  fs::create_directory(dir.File("out"));
  const pid_t pid = SpawnProcess(args, scratch.File("out"), scratch.File("err"));
  ASSERT_GT(pid, 0);
  // Signalled once both workers have their temporary files: the renders are under way.
  int status;
  // waitpid returns 0 while the tool is still running. Without that check, a tool that ended early
  // would leave this loop waiting for files forever.
  while (NamesIn(dir.File("out")).size() < 2) {
    ASSERT_EQ(waitpid(pid, &status, WNOHANG), 0) << "ended early: " << scratch.Read("err");
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  kill(pid, SIGTERM);  // to the tool alone, as a service manager would
  EXPECT_EQ(WaitProcess(pid), 128 + SIGTERM) << scratch.Read("err");
  EXPECT_NE(scratch.Read("err").find("interrupted"), std::string::npos) << scratch.Read("err");
  EXPECT_EQ(NamesIn(dir.File("out")), std::set<std::string>{}) << "no file is left behind";
}

// Only the last extension goes, so d.e.mid becomes d.e.wav, and a leading dot doesn't start one:
// .hidden keeps its name.
TEST(BatchOutputNameTest, IsTheSongsNameWithoutItsExtension) {
  const std::pair<const char*, const char*> cases[] = {
      {"a.mid", "out/a.wav"},     {"dir/b.midi", "out/b.wav"},    {"c", "out/c.wav"},
      {"d.e.mid", "out/d.e.wav"}, {".hidden", "out/.hidden.wav"}, {"/x/y/z.kar", "out/z.wav"},
  };
  for (auto [song, wav] : cases)
    EXPECT_EQ(BatchOutputName("out/", song), wav) << song;
  // The output directory already ends in a slash, so the root gives /a.wav and not //a.wav.
  EXPECT_EQ(BatchOutputName("/", "a.mid"), "/a.wav");
}

}  // namespace
