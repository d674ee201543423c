// Writing a bank directory: both files replaced on success, and the old bank left whole, with no
// temporary file behind, when one of the two can't take its place.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "banks/bank_files.h"
#include "support/fixture_bank.h"
#include "support/temp_dir.h"

namespace fs = std::filesystem;

namespace {

BankImage SmallBank(int16_t amplitude) {
  BankImage bank;
  for (int i = 0; i < 600; ++i)
    bank.samples.push_back(static_cast<int16_t>(i % 2 == 0 ? amplitude : -amplitude));
  Region r = LoopedRegion(0, 100, 499, 60);
  r.program = 0;
  bank.instrumentRegions.push_back(r);
  bank.programMap[0] = 0;
  return bank;
}

std::string Bytes(const std::vector<uint8_t>& v) {
  return std::string(v.begin(), v.end());
}

std::vector<std::string> Entries(const std::string& dir) {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(dir))
    names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

const char* MethodName(SwapMethod m) {
  return m == SwapMethod::kExchange ? "exchange" : "move aside";
}

constexpr SwapMethod kMethods[] = {SwapMethod::kExchange, SwapMethod::kMoveAside};

TEST(BankFiles, WriteReplacesBothFilesAndLeavesNoOtherFile) {
  const BankImage before = SmallBank(1000), after = SmallBank(-3000);
  const mode_t mask = umask(0);
  umask(mask);
  for (SwapMethod method : kMethods) {
    for (bool existing : {false, true}) {
      SCOPED_TRACE(std::string(MethodName(method)) + (existing ? ", over a bank" : ", new"));
      TempDir tmp;
      const std::string dir = tmp.File("bank");
      std::string error;
      if (existing) {
        ASSERT_TRUE(WriteBankDirectory(before, dir, &error, method)) << error;
      }
      ASSERT_TRUE(WriteBankDirectory(after, dir, &error, method)) << error;
      EXPECT_EQ(tmp.Read("bank/DLSTable.DAT"), Bytes(EncodeTableFile(after)));
      EXPECT_EQ(tmp.Read("bank/DLSWave.dat"), Bytes(EncodeWaveFile(after)));
      EXPECT_EQ(Entries(dir), (std::vector<std::string>{"DLSTable.DAT", "DLSWave.dat"}));
      // Others may read an installed bank: not the 0600 a unique temporary starts with.
      for (const char* name : {"DLSTable.DAT", "DLSWave.dat"}) {
        struct stat st;
        ASSERT_EQ(stat((dir + "/" + name).c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, 0666 & ~mask) << name;
      }
    }
  }
}

// A non-empty directory where one bank file belongs: no rename can replace it. Whichever of the
// two files goes first, the failure of the other must not leave the first one new.
TEST(BankFiles, AFileThatCannotTakeItsPlaceLeavesTheOldBankWhole) {
  struct Case {
    const char* blocked;  // the name taken by a directory
    const char* other;
    bool oldOther;  // whether an old file of the other name is there
  };
  const Case cases[] = {
      {"DLSWave.dat", "DLSTable.DAT", true},
      {"DLSWave.dat", "DLSTable.DAT", false},
      {"DLSTable.DAT", "DLSWave.dat", true},
      {"DLSTable.DAT", "DLSWave.dat", false},
  };
  const BankImage next = SmallBank(-3000);
  const std::string oldContent = "old bank file, not a bank at all";
  for (SwapMethod method : kMethods) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(MethodName(method)) + ", " + c.blocked + " a directory, " +
                   (c.oldOther ? "an old " : "no ") + c.other);
      TempDir tmp;
      const std::string dir = tmp.File("bank");
      fs::create_directories(dir + "/" + c.blocked);
      tmp.Write(std::string("bank/") + c.blocked + "/inside", std::string("keep me"));
      if (c.oldOther) tmp.Write(std::string("bank/") + c.other, oldContent);

      std::string error;
      EXPECT_FALSE(WriteBankDirectory(next, dir, &error, method));
      EXPECT_NE(error.find(c.blocked), std::string::npos) << error;

      std::vector<std::string> expected = {c.blocked};
      if (c.oldOther) expected.push_back(c.other);
      std::sort(expected.begin(), expected.end());
      EXPECT_EQ(Entries(dir), expected);  // no temporary or backup file left
      if (c.oldOther) {
        const std::string now = tmp.Read(std::string("bank/") + c.other);
        EXPECT_TRUE(now == oldContent) << c.other << " was replaced (" << now.size() << " bytes)";
      }
      EXPECT_EQ(tmp.Read(std::string("bank/") + c.blocked + "/inside"), "keep me");
    }
  }
}

}  // namespace
