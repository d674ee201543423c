// Read-only files and the bank's bare-name search.
#include "platform/files.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <future>

#include "platform/virtual.h"
#include "support/temp_dir.h"

namespace {

std::string ReadAll(PlatformFile* f) {
  std::string out(64, '\0');
  size_t n = ReadFromFile(f, out.data(), out.size());
  out.resize(n);
  return out;
}

// Which directory a bank's two files come from, for every place the table and the samples
// may lie: the directory that holds the table, or the host's bank directory alone.
TEST(BankFileSearch, BothFilesComeFromOneDirectory) {
  enum Where : unsigned { kCwd = 1, kBankDir = 2, kDefault = 4 };
  struct Case {
    const char* name;
    unsigned tables, samples;  // where each file lies
    bool bankDirectorySet;
    const char* table;  // what OpenBankFile reads of each, "" when it does not open
    const char* samples_;
  };
  const Case cases[] = {
      {"everywhere: the current directory first", kCwd | kBankDir | kDefault,
       kCwd | kBankDir | kDefault, false, "cwd", "cwd"},
      {"an explicit bank directory wins", kCwd | kBankDir | kDefault, kCwd | kBankDir | kDefault,
       true, "bank", "bank"},
      {"a table alone here never borrows the default's samples", kCwd | kDefault, kDefault, false,
       "cwd", ""},
      {"samples alone here: the default bank whole", kDefault, kCwd | kDefault, false, "default",
       "default"},
      {"an empty bank directory is not passed over", kCwd | kDefault, kCwd | kDefault, true, "",
       ""},
      {"a bank directory with only samples", kDefault, kBankDir | kDefault, true, "", "bank"},
      {"no table anywhere: the current directory", 0, kCwd | kDefault, false, "", "cwd"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir cwd, bank, def;
    ScopedWorkingDirectory in(cwd.path());
    SetDefaultBankDirectory(def.path().c_str());
    SetBankDirectory(c.bankDirectorySet ? bank.path().c_str() : nullptr);
    const std::pair<const TempDir*, unsigned> dirs[] = {
        {&cwd, kCwd}, {&bank, kBankDir}, {&def, kDefault}};
    const char* names[] = {"cwd", "bank", "default"};
    for (int d = 0; d < 3; ++d) {
      if (c.tables & dirs[d].second) dirs[d].first->Write("t.dat", std::string(names[d]));
      if (c.samples & dirs[d].second) dirs[d].first->Write("w.dat", std::string(names[d]));
    }
    ChooseBankDirectory("t.dat");
    for (const auto& [file, expected] : {std::pair{"t.dat", c.table}, {"w.dat", c.samples_}}) {
      PlatformFile* f = OpenBankFile(file);
      EXPECT_EQ(f ? ReadAll(f) : std::string(), expected) << file;
      uint64_t size = 0;
      EXPECT_EQ(BankFileSize(file, &size), f != nullptr) << file;
      if (f) {
        EXPECT_EQ(size, std::string(expected).size()) << file;
      }
      CloseFile(f);
    }
  }
  SetBankDirectory(nullptr);
  SetDefaultBankDirectory(nullptr);
}

// A directory in the table's place does not hold a bank: the search goes on past it.
TEST(BankFileSearch, ADirectoryNamedLikeTheTableIsNoTable) {
  TempDir cwd, def;
  ScopedWorkingDirectory in(cwd.path());
  SetDefaultBankDirectory(def.path().c_str());
  std::filesystem::create_directory(cwd.File("t.dat"));
  cwd.Write("w.dat", std::string("cwd"));
  def.Write("t.dat", std::string("default"));
  def.Write("w.dat", std::string("default"));
  ChooseBankDirectory("t.dat");
  PlatformFile* f = OpenBankFile("w.dat");
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(ReadAll(f), "default");
  CloseFile(f);
  SetDefaultBankDirectory(nullptr);
}

TEST(Files, DirectoryIsNotAFileAndShortReadReportsCount) {
  TempDir dir;
  uint64_t size = 0;
  EXPECT_FALSE(FileSizeOf(dir.path().c_str(), &size));
  EXPECT_EQ(OpenFileForReading(dir.path().c_str()), nullptr);
  EXPECT_EQ(OpenFileForReading(nullptr), nullptr);
  dir.Write("a", std::string("abc"));
  PlatformFile* f = OpenFileForReading(dir.File("a").c_str());
  ASSERT_NE(f, nullptr);
  char buf[10];
  EXPECT_EQ(ReadFromFile(f, buf, sizeof buf), 3u);
  EXPECT_EQ(ReadFromFile(f, buf, sizeof buf), 0u);
  CloseFile(f);
}

// Only a regular file opens, and opening never waits: a FIFO with no writer would otherwise
// block its reader for ever.
TEST(Files, OnlyARegularFileOpensAndOpeningNeverWaits) {
  TempDir dir;
  const std::string fifo = dir.File("song.mid");
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  auto opened = std::async(std::launch::async, [&] { return OpenFileForReading(fifo.c_str()); });
  if (opened.wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
    close(open(fifo.c_str(), O_WRONLY | O_NONBLOCK));  // lets the blocked open return
    FAIL() << "opening a FIFO waited for a writer";
  }
  EXPECT_EQ(opened.get(), nullptr);
  EXPECT_EQ(OpenFileForReading("/dev/null"), nullptr);
  EXPECT_EQ(OpenFileForReading("/dev/zero"), nullptr);
  // Its entry says 0 bytes, but it holds some: a size that can't be told, unlike an empty file.
  EXPECT_EQ(OpenFileForReading("/proc/self/status"), nullptr);
  dir.Write("empty", std::string());
  PlatformFile* empty = OpenFileForReading(dir.File("empty").c_str());
  EXPECT_NE(empty, nullptr);
  CloseFile(empty);
  uint64_t size = 0;
  EXPECT_FALSE(FileSizeOf(fifo.c_str(), &size));
}

}  // namespace
