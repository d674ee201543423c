// The bank's directory search over a made-up file system: which places are asked, in which
// order, and which wins; and how each system's record turns a bank file's name into a path.
#include "platform/bank_search.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

namespace {

// A file system that holds exactly `files` and logs every path it is asked about.
struct FakeFiles {
  std::set<std::string> files;
  std::vector<std::string> asked;

  BankSearchSystem System() {
    return BankSearchSystem{
        .directoryPartCharacters = "/",
        .separators = "/",
        .separator = '/',
        .isBankFile =
            [this](const std::string& path) {
              asked.push_back(path);
              return files.count(path) != 0;
            },
        .installedBankDirectories = [] { return std::vector<std::string>(); },
    };
  }
};

// "a,b" as {"a", "b"}; "" as none, ",b" as {"", "b"}.
std::vector<std::string> List(const std::string& text) {
  std::vector<std::string> items;
  if (text.empty()) return items;
  size_t from = 0;
  for (size_t comma; (comma = text.find(',', from)) != std::string::npos; from = comma + 1)
    items.push_back(text.substr(from, comma - from));
  items.push_back(text.substr(from));
  return items;
}

TEST(BankSearchPolicy, TheFirstPlaceHoldingTheTableWins) {
  struct Case {
    const char* name;
    const char* hostDirectory;
    const char* defaults;  // in search order
    const char* files;     // what the file system holds
    const char* tableName;
    const char* chosen;  // "" the current directory
    const char* asked;   // in order
  };
  const char* everywhere = "t.dat,/first/t.dat,/second/t.dat";
  const Case cases[] = {
      {"the host's directory alone, whatever it and the others hold", "/host", "/first,/second",
       everywhere, "t.dat", "/host", ""},
      {"a host's directory without the table is not passed over", "/host", "/first,/second",
       "t.dat,/first/t.dat", "t.dat", "/host", ""},
      {"the current directory before any default", "", "/first,/second", everywhere, "t.dat", "",
       "t.dat"},
      {"the first default before the second", "", "/first,/second", "/first/t.dat,/second/t.dat",
       "t.dat", "/first", "t.dat,/first/t.dat"},
      {"the second default when only it holds the table", "", "/first,/second", "/second/t.dat",
       "t.dat", "/second", everywhere},
      {"nowhere: the current directory, where the table fails to open", "", "/first,/second", "",
       "t.dat", "", everywhere},
      {"other bank files don't make a bank", "", "/first,/second",
       "w.dat,/first/w.dat,/second/t.dat", "t.dat", "/second", everywhere},
      {"a default that can't be found is skipped, not taken for the root", "", ",/second",
       "/t.dat,/second/t.dat", "t.dat", "/second", "t.dat,/second/t.dat"},
      {"no defaults at all", "", "", "/first/t.dat", "t.dat", "", "t.dat"},
      {"a default ending in a separator gets no second one", "", "/first/", "/first/t.dat", "t.dat",
       "/first/", "t.dat,/first/t.dat"},
      {"no table name: the current directory, nothing asked", "", "/first,/second", everywhere, "",
       "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::vector<std::string> files = List(c.files);
    FakeFiles fs{{files.begin(), files.end()}, {}};
    EXPECT_EQ(SearchBankDirectory(fs.System(), c.hostDirectory, List(c.defaults), c.tableName),
              c.chosen);
    EXPECT_EQ(fs.asked, List(c.asked));
  }
}

// The paths a bank file is read from with this system's own record: its separators, and which
// names count as having a directory part (those are read as given, from wherever they say).
TEST(BankSearchPolicy, ABareNameIsReadFromTheChosenDirectory) {
  struct Case {
    const char* directory;
    const char* name;
    const char* path;
  };
  const Case cases[] = {
      {"", "DLSWave.dat", "DLSWave.dat"},
      {"", "", ""},
#ifdef _WIN32
      {"C:\\bank", "DLSWave.dat", "C:\\bank\\DLSWave.dat"},
      {"C:\\bank\\", "DLSWave.dat", "C:\\bank\\DLSWave.dat"},
      {"C:/bank/", "DLSWave.dat", "C:/bank/DLSWave.dat"},
      {"C:\\bank", "sub\\DLSWave.dat", "sub\\DLSWave.dat"},
      {"C:\\bank", "sub/DLSWave.dat", "sub/DLSWave.dat"},
      {"C:\\bank", "D:DLSWave.dat", "D:DLSWave.dat"},  // the current directory of drive D
      {"C:\\bank", "", ""},
#else
      {"/bank", "DLSWave.dat", "/bank/DLSWave.dat"},
      {"/bank/", "DLSWave.dat", "/bank/DLSWave.dat"},
      {"/bank", "sub/DLSWave.dat", "sub/DLSWave.dat"},
      {"/bank", "a\\DLSWave.dat", "/bank/a\\DLSWave.dat"},  // a backslash is part of a name here
      {"/bank", "D:DLSWave.dat", "/bank/D:DLSWave.dat"},
      {"/bank", "", ""},
#endif
  };
  for (const Case& c : cases) {
    EXPECT_EQ(BankFilePathIn(ThisSystemBankSearch(), c.directory, c.name), c.path)
        << '"' << c.directory << "\" \"" << c.name << '"';
  }
}

}  // namespace
