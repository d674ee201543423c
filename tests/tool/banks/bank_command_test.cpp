// `quavelox import` and `quavelox bank` as a user runs them: exit codes, what they print, and a
// failed import that leaves an existing bank untouched.
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include "support/temp_dir.h"
#include "tool/import/import_sf2_builder.h"

namespace {

// Runs the command-line tool as a child process and judges it by its exit code, its printed text
// and the files it leaves. Each test builds a small SoundFont in a temporary directory and starts
// the tool through Tool, which uses a shell and joins both output streams in one string. The
// expected codes are 0 for success and help, 1 for files that can't be opened or are refused, and
// 2 for missing arguments.
struct ToolRun {
  int code;
  std::string out;  // stdout and stderr together
};

// The arguments reach the shell unquoted, so paths in them must hold no spaces or shell
// characters. The code is -1 if the pipe can't be opened or the command doesn't exit normally.
ToolRun Tool(const std::string& args) {
  const std::string command = std::string(QUAVELOX_TOOL_PATH) + " " + args + " 2>&1";
  ToolRun r{-1, ""};
  FILE* p = popen(command.c_str(), "r");
  if (!p) return r;
  char buffer[4096];
  size_t n;
  // Reads to the end before pclose: closing the pipe early could stop a tool that is still
  // printing and change its exit code.
  while ((n = fread(buffer, 1, sizeof buffer, p)) > 0)
    r.out.append(buffer, n);
  const int status = pclose(p);
  r.code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return r;
}

// One melodic and one drum instrument, so both parts of a bank get an entry. The tone is program 0
// of bank 0 on keys 0 to 71; the kick is in bank 128, SoundFont's percussion bank, on key 36 only.
// The kick sets no root key, and the listings expect 60 for it.
TestFont SmallFont() {
  TestFont font;
  TestSample tone;
  tone.data = SineCycles(600, 12);
  tone.loopStart = 100;
  tone.loopEnd = 500;
  tone.root = 57;
  TestSample kick;
  kick.data = SineCycles(300, 3);
  font.samples = {tone, kick};
  font.instruments = {{"tone", {{{KeyRange(0, 71), Looping(), SampleId(0)}}}},
                      {"kick", {{{KeyRange(36, 36), SampleId(1)}}}}};
  font.presets = {WholePreset(0, 0, 0), WholePreset(0, 128, 1)};
  return font;
}

TEST(BankCommand, ImportThenListAsTextAndJson) {
  TempDir dir;
  dir.Write("small.sf2", BuildSoundFont(SmallFont()));
  const std::string bank = dir.File("bank");
  const ToolRun imported = Tool("import " + dir.File("small.sf2") + " -o " + bank);
  ASSERT_EQ(imported.code, 0) << imported.out;
  EXPECT_NE(imported.out.find("1 programs (1 regions), 1 drum keys"), std::string::npos)
      << imported.out;
  EXPECT_NE(imported.out.find("warning: no preset in bank 0 for programs 1-127"),
            std::string::npos);

  const ToolRun text = Tool("bank --bank " + bank);
  ASSERT_EQ(text.code, 0) << text.out;
  for (const char* line :
       {"Programs: 1 of 128 with sound, 1 regions", "  0 Acoustic Grand Piano (1 region)",
        "      keys   0- 71  fine   +0  root  57  loop ", "  1 Bright Acoustic Piano: no sound",
        "Drum keys: 1 with sound", " 36 Bass Drum 1           root  60  one-shot 300 samples"})
    EXPECT_NE(text.out.find(line), std::string::npos) << line << "\n" << text.out;

  const ToolRun json = Tool("bank --json --bank " + bank);
  ASSERT_EQ(json.code, 0) << json.out;
  for (const char* field :
       {"\"program\": 0, \"name\": \"Acoustic Grand Piano\", \"regions\": [\n"
        "      {\"keyLow\": 0, \"keyHigh\": 71, \"rootKey\": 57",
        "{\"program\": 1, \"name\": \"Bright Acoustic Piano\", \"regions\": []}",
        "{\"key\": 36, \"name\": \"Bass Drum 1\", \"rootKey\": 60"})
    EXPECT_NE(json.out.find(field), std::string::npos) << field << "\n" << json.out;
}

TEST(BankCommand, ExitCodesAndAFailedImportKeepsTheOldBank) {
  TempDir dir;
  dir.Write("small.sf2", BuildSoundFont(SmallFont()));
  // RIFF announces 16 bytes but only the 4 of "sfbk" follow. The explicit length of 12 keeps the
  // zero bytes from ending the string early.
  dir.Write("broken.sf2", std::string("RIFF\x10\0\0\0sfbk", 12));
  const std::string bank = dir.File("bank");
  ASSERT_EQ(Tool("import " + dir.File("small.sf2") + " -o " + bank).code, 0);
  const std::string before = dir.Read("bank/DLSTable.DAT") + dir.Read("bank/DLSWave.dat");

  struct Case {
    std::string args;
    int code;
    const char* message;
  };
  const std::vector<Case> cases = {
      {"import " + dir.File("broken.sf2") + " -o " + bank, 1, "broken.sf2: truncated file"},
      {"import " + dir.File("missing.sf2") + " -o " + bank, 1, "can't open"},
      {"import " + dir.File("small.sf2"), 2, "--output is required"},
      {"import", 2, "font is required"},
      {"bank --bank " + dir.File("nowhere"), 1, "can't open"},
      {"import --help", 0, "SoundFont 2 file"},
      {"bank --help", 0, "--json"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args);
    const ToolRun r = Tool(c.args);
    EXPECT_EQ(r.code, c.code) << r.out;
    EXPECT_NE(r.out.find(c.message), std::string::npos) << r.out;
  }
  // Two of the cases aimed a bad font at this same bank, so equal bytes show that neither import
  // touched it.
  EXPECT_EQ(dir.Read("bank/DLSTable.DAT") + dir.Read("bank/DLSWave.dat"), before);
  // Nothing but the two bank files is left in the directory.
  int entries = 0;
  for (const auto& e : std::filesystem::directory_iterator(bank)) {
    (void)e;
    ++entries;
  }
  EXPECT_EQ(entries, 2);
}

// A file too large to be a font or a bank is refused by its size, before any of it is read, and
// its path is said once.
TEST(BankCommand, OversizedFilesAreRefusedUnread) {
  TempDir dir;
  const std::string font = dir.File("huge.sf2"), bank = dir.File("bank");
  dir.Write("huge.sf2", BuildSoundFont(SmallFont()));
  std::filesystem::resize_file(font, uint64_t{3} << 30);  // sparse: takes no space
  std::filesystem::create_directory(bank);
  dir.Write("bank/DLSTable.DAT", std::string(40000, '\0'));
  dir.Write("bank/DLSWave.dat", std::string());
  std::filesystem::resize_file(dir.File("bank/DLSWave.dat"), uint64_t{2} << 30);

  struct Case {
    std::string args;
    std::string path;
  };
  const Case cases[] = {
      {"import " + font + " -o " + dir.File("other"), font},
      {"bank --bank " + bank, bank + "/DLSWave.dat"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args);
    const ToolRun r = Tool(c.args);
    EXPECT_EQ(r.code, 1) << r.out;
    EXPECT_NE(r.out.find(c.path + ": is too large"), std::string::npos) << r.out;
    // The first and last occurrence coincide only if the path is printed once; the check above has
    // ruled out that it is absent.
    EXPECT_EQ(r.out.find(c.path), r.out.rfind(c.path)) << r.out;
  }
  // Neither file was read: the largest of the tool's processes stayed far below their sizes.
  struct rusage usage {};
  // Covers the children already waited for, including those of earlier tests in this process, and
  // ru_maxrss is the peak of the largest one, not a sum. Linux reports it in KiB, so the limit is
  // 256 MiB against files of 3 GiB and 2 GiB.
  ASSERT_EQ(getrusage(RUSAGE_CHILDREN, &usage), 0);
  EXPECT_LT(usage.ru_maxrss, 256 * 1024) << "KiB at the peak";
}

}  // namespace
