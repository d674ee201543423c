// What a user's terminal shows: progress lines that fit its width however narrow, counted nouns
// in the singular, and the version from the tool's own flag.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "cli/status_line.h"
#include "support/fixture_bank.h"
#include "support/temp_dir.h"
#include "tool/pseudo_terminal.h"
#include "tool/test_song.h"
#include "tool/tool_process.h"

namespace {

TEST(StatusLineTest, CountsAreSingularForOne) {
  struct Case {
    uint64_t n;
    const char* one;
    const char* many;
    std::string want;
  };
  const Case cases[] = {
      {0, "song", nullptr, "0 songs"},   {1, "song", nullptr, "1 song"},
      {2, "voice", nullptr, "2 voices"}, {1, "clipped sample", nullptr, "1 clipped sample"},
      {1, "key", "keys", "1 key"},       {3, "preset", "presets", "3 presets"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(CountOf(c.n, c.one, c.many), c.want);
}

TEST(StatusLineTest, BarLinesFitTheirColumns) {
  const std::string text = "3/10 songs  1:02 of music  812x real time";  // 41 characters
  for (int columns : {1, 2, 20, 40, 41, 52, 55, 60, 80, 200}) {
    const std::string line = BarLine(0.5, text, columns);
    EXPECT_LT(static_cast<int>(line.size()), std::max(columns, 1)) << columns << ": " << line;
  }
  // Wide enough: the bar at its widest, half filled, and the whole text.
  EXPECT_EQ(BarLine(0.5, "x", 80), "[###############---------------] x");
  // Too narrow for a bar of 10: the text alone, cut.
  EXPECT_EQ(BarLine(1.0, text, 40), text.substr(0, 39));
  // In between, the bar narrows and the text stays whole.
  EXPECT_EQ(BarLine(1.0, text, 56), std::string("[###########] ") + text);
}

class TerminalTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Many notes over 20 s of music, so the render draws its bar at least once.
    TestTrack notes;
    for (uint32_t beat = 0; beat < 40; ++beat) {
      notes.At(beat * 480, {0x90, static_cast<uint8_t>(48 + beat % 24), 0x60});
      notes.At(beat * 480 + 400, {0x80, static_cast<uint8_t>(48 + beat % 24), 0x00});
    }
    dir.Write("song.mid", MidiFileBytes(480, {notes}));
    dir.Write("other.mid", MidiFileBytes(480, {notes}));
    const FixtureBank bank = SteadyLoopBank();
    std::filesystem::create_directory(dir.File("bank"));
    bank.WriteTo(dir.File("bank"));
  }

  TempDir dir;
};

TEST_F(TerminalTest, ProgressFitsAFortyColumnTerminal) {
  struct Case {
    const char* what;
    std::vector<std::string> args;
    const char* progressMark;  // a piece only the progress line holds
  };
  const Case cases[] = {
      {"one song",
       {"render", dir.File("song.mid"), "-o", dir.File("song.wav"), "--bank", dir.File("bank")},
       "%"},
      {"a batch",
       {"render", dir.File("song.mid"), dir.File("other.mid"), "-o", dir.File("wavs/"), "--bank",
        dir.File("bank"), "-j", "2"},
       "songs"},
  };
  for (const Case& c : cases) {
    std::vector<std::string> args = c.args;
    args.insert(args.begin(), QUAVELOX_TOOL_PATH);
    const std::string seen = RunOnTerminal(args, 40, dir.File("out"));
    bool drawn = false;
    for (const std::string& line : DrawnLines(seen)) {
      EXPECT_LT(line.size(), 40u) << c.what << ": \"" << line << "\"";
      drawn = drawn || line.find(c.progressMark) != std::string::npos;
    }
    EXPECT_TRUE(drawn) << c.what << ": no progress line was drawn: " << seen;
  }
}

TEST_F(TerminalTest, VersionFlagsPrintTheVersion) {
  const ToolRun command = RunToolProcess(dir.path(), {"version"});
  ASSERT_EQ(command.code, 0);
  ASSERT_EQ(command.out.rfind("quavelox ", 0), 0u) << command.out;
  for (const char* flag : {"--version", "-V"}) {
    const ToolRun r = RunToolProcess(dir.path(), {flag});
    EXPECT_EQ(r.code, 0) << flag << ": " << r.err;
    EXPECT_EQ(r.out, command.out) << flag;
    EXPECT_EQ(r.err, "") << flag;
  }
}

}  // namespace
