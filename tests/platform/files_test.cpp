#include "platform/files.h"
#include "platform/virtual.h"

#include <gtest/gtest.h>

#include "support/temp_dir.h"

namespace {

std::string ReadAll(PlatformFile* f) {
  std::string out(64, '\0');
  size_t n = ReadFromFile(f, out.data(), out.size());
  out.resize(n);
  return out;
}

TEST(BankFileSearch, CurrentDirectoryThenBankDirectoryThenDefault) {
  TempDir cwd, bank, def;
  ScopedWorkingDirectory in(cwd.path());
  SetDefaultBankDirectory(def.path().c_str());
  SetBankDirectory(bank.path().c_str());

  EXPECT_EQ(OpenBankFile("x.dat"), nullptr);
  def.Write("x.dat", std::string("default"));
  bank.Write("x.dat", std::string("bank"));
  cwd.Write("x.dat", std::string("cwd!"));

  uint64_t size = 0;
  PlatformFile* f = OpenBankFile("x.dat");
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(ReadAll(f), "cwd!");
  CloseFile(f);
  ASSERT_TRUE(BankFileSize("x.dat", &size));
  EXPECT_EQ(size, 4u);

  std::remove(cwd.File("x.dat").c_str());
  f = OpenBankFile("x.dat");
  EXPECT_EQ(ReadAll(f), "bank");
  CloseFile(f);

  SetBankDirectory(nullptr);
  f = OpenBankFile("x.dat");
  EXPECT_EQ(ReadAll(f), "default");
  CloseFile(f);
  ASSERT_TRUE(BankFileSize("x.dat", &size));
  EXPECT_EQ(size, 7u);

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

}  // namespace
