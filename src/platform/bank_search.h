// Where a sound bank's two files are read from, decided here for every system. A bank comes
// whole from one directory: the host's bank directory alone when one is set (whatever it
// holds); else the first of the current directory and the default bank's directories that
// holds the table file; else the current directory, where the table then fails to open. What
// differs between systems comes in a BankSearchSystem, which posix/files.cpp and
// win32/files.cpp each supply.
#pragma once

#include <functional>
#include <string>
#include <vector>

struct BankSearchSystem {
  // A name holding any of these has a directory part: it is used as given, never searched.
  const char* directoryPartCharacters;
  // A directory that already ends in one of these takes a name with no separator added.
  const char* separators;
  char separator;  // put between a directory and a name
  // Whether a bank file can be read from `path`: a file, not a directory or a device.
  std::function<bool(const std::string& path)> isBankFile;
  // The installed default bank's directories, in search order; "" for one that can't be found.
  // Asked once, at the first search.
  std::function<std::vector<std::string>()> installedBankDirectories;
};

// This system's record.
const BankSearchSystem& ThisSystemBankSearch();

// `name` inside `directory`; "" is the current directory, where the name stands alone.
std::string JoinBankPath(const BankSearchSystem& system, const std::string& directory,
                         const std::string& name);

// The directory a bank is read from, "" for the current directory. `hostDirectory` is the
// host's bank directory, "" when none is set; `defaults` are the default bank's directories in
// search order, "" ones skipped.
std::string SearchBankDirectory(const BankSearchSystem& system, const std::string& hostDirectory,
                                const std::vector<std::string>& defaults,
                                const std::string& tableName);

// The path a bank file is read from once `directory` is chosen: a bare name inside it, a name
// with a directory part as given.
std::string BankFilePathIn(const BankSearchSystem& system, const std::string& directory,
                           const std::string& name);
