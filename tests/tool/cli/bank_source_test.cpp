// Bank errors say where the tool looked and what to do; a bank taken from the current directory
// is said to be.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "support/fixture_bank.h"
#include "support/temp_dir.h"
#include "tool/test_song.h"
#include "tool/tool_process.h"

namespace {

// Runs the tool as a child process from chosen directories and checks what it reports about the
// sound bank it picked or failed to load. SetUp lays out the candidates: an empty directory, a
// bare SoundFont header, a directory with a table but no wave file, and a complete bank. One test
// points the tool at the bad ones, through --bank or the current directory, and the other runs it
// inside the complete one.
class BankSourceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    TestTrack notes;
    notes.At(0, {0x90, 0x3C, 0x40});
    notes.At(96, {0x80, 0x3C, 0x00});
    dir.Write("song.mid", MidiFileBytes(480, {notes}));
    std::filesystem::create_directory(dir.File("empty"));
    // Only the header a SoundFont starts with: enough to be told from a bank directory.
    dir.Write("font.sf2", std::string("RIFF\x04\x00\x00\x00sfbk", 12));
    std::filesystem::create_directory(dir.File("stray"));
    // The expected errors are about the missing DLSWave.dat, so the table's text is arbitrary; its
    // name alone makes this directory the one chosen.
    dir.Write("stray/DLSTable.DAT", std::string("not a table"));
    const FixtureBank bank = SteadyLoopBank();
    std::filesystem::create_directory(dir.File("here"));
    bank.WriteTo(dir.File("here"));
  }

  TempDir dir;
};

TEST_F(BankSourceTest, FailuresNameWhereTheyLookedAndWhatToDo) {
  struct Case {
    std::string cwd;
    std::vector<std::string> args;
    std::vector<std::string> said;
  };
  const std::string song = dir.File("song.mid"), out = dir.File("out.wav");
  const Case cases[] = {
      {dir.path(),
       {"render", song, "-o", out, "--bank", dir.File("empty")},
       {"looked in " + dir.File("empty") + ": no DLSTable.DAT and no DLSWave.dat"}},
      {dir.path(),
       {"render", song, "-o", out, "--bank", dir.File("font.sf2")},
       {"is a SoundFont, not a bank directory", "'quavelox import " + dir.File("font.sf2")}},
      {dir.path(),
       {"bank", "--bank", dir.File("font.sf2")},
       {"is a SoundFont, not a bank directory", "quavelox import"}},
      // A stray table in the current directory comes before the installed bank: said so.
      {dir.File("stray"),
       {"render", song, "-o", out},
       {"the sound bank could not be loaded",
        "looked in the current directory, " + dir.File("stray") + ", which holds DLSTable.DAT",
        "no DLSWave.dat", "give --bank DIR"}},
      {dir.File("stray"),
       {"bank"},
       {"looked in the current directory, " + dir.File("stray"), "no DLSWave.dat"}},
  };
  for (const Case& c : cases) {
    // The child inherits this process's working directory, so the change must be in force before
    // the run. As a named object it lasts to the end of the iteration.
    const ScopedWorkingDirectory in(c.cwd);
    const ToolRun r = RunToolProcess(dir.path(), c.args);
    EXPECT_EQ(r.code, 1) << c.args[0] << " " << c.args.back() << ": " << r.err;
    // Each piece is searched for separately, which leaves the wording and order between them free.
    for (const std::string& part : c.said)
      EXPECT_NE(r.err.find(part), std::string::npos) << part << " in: " << r.err;
  }
}

TEST_F(BankSourceTest, TheCurrentDirectorysBankIsSaidToBeUsed) {
  const ScopedWorkingDirectory in(dir.File("here"));
  const ToolRun render =
      RunToolProcess(dir.path(), {"render", dir.File("song.mid"), "-o", dir.File("o.wav"), "-v"});
  ASSERT_EQ(render.code, 0) << render.err;
  // The whole of stderr is compared, so one more line printed under -v would fail here.
  EXPECT_EQ(render.err, "quavelox: bank: " + dir.File("here") +
                            " (the current directory, which holds DLSTable.DAT; it comes before "
                            "the installed bank)\n");
  const ToolRun bank = RunToolProcess(dir.path(), {"bank"});
  ASSERT_EQ(bank.code, 0) << bank.err;
  // With position 0, rfind can match only at the start: a prefix test that ignores the listing
  // after it.
  EXPECT_EQ(bank.out.rfind("Bank: " + dir.File("here") + " (the current directory", 0), 0u)
      << bank.out.substr(0, 200);
}

}  // namespace
