// The bank's directory search over the system's record, and the bank files found in it.
#include "platform/bank_search.h"

#include <mutex>
#include <string_view>

#include "platform/files.h"
#include "platform/virtual.h"

// Decides which single directory a bank is read from, then builds the paths of its files there.
// ChooseBankDirectory runs the search and stores the result, which OpenBankFile and BankFileSize
// read through BankFilePath, so it has to run before them. The first functions work only on their
// arguments and the system's record; the rest share state under one mutex.
std::string JoinBankPath(const BankSearchSystem& system, const std::string& directory,
                         const std::string& name) {
  if (directory.empty()) return name;
  if (std::string_view(system.separators).find(directory.back()) != std::string_view::npos) {
    return directory + name;
  }
  return directory + system.separator + name;
}

std::string SearchBankDirectory(const BankSearchSystem& system, const std::string& hostDirectory,
                                const std::vector<std::string>& defaults,
                                const std::string& tableName) {
  if (!hostDirectory.empty()) return hostDirectory;
  // An empty result means either that the table is in the current directory or, from the last
  // return, that no directory holds it; callers can't tell the two apart.
  if (tableName.empty() || system.isBankFile(tableName)) return std::string();
  for (const std::string& dir : defaults) {
    if (!dir.empty() && system.isBankFile(JoinBankPath(system, dir, tableName))) return dir;
  }
  return std::string();
}

std::string BankFilePathIn(const BankSearchSystem& system, const std::string& directory,
                           const std::string& name) {
  // An empty name comes back empty instead of becoming the directory's own path; OpenBankFile and
  // BankFileSize take that as failure.
  if (name.empty() || name.find_first_of(system.directoryPartCharacters) != std::string::npos) {
    return name;
  }
  return JoinBankPath(system, directory, name);
}

namespace {

// Guards the search settings and the chosen directory below.
std::mutex searchMutex;
std::string bankDirectory;
std::string defaultBankOverride;
bool defaultOverridden = false;
// The directory ChooseBankDirectory picked; "" is the current directory.
std::string chosenBankDirectory;

const std::vector<std::string>& InstalledBankDirectories() {
  static const std::vector<std::string> dirs = ThisSystemBankSearch().installedBankDirectories();
  return dirs;
}

std::string BankFilePath(const char* bareName) {
  const std::string name = bareName ? bareName : "";
  // The path is returned by value, so the file is opened or measured after the lock is released.
  std::lock_guard<std::mutex> lock(searchMutex);
  return BankFilePathIn(ThisSystemBankSearch(), chosenBankDirectory, name);
}

}  // namespace

void ChooseBankDirectory(const char* tableName) {
  const std::string name = tableName ? tableName : "";
  // The first call may run the system's lookup, which this order keeps from happening with
  // searchMutex held.
  const std::vector<std::string>& installed = InstalledBankDirectories();  // outside the lock
  std::lock_guard<std::mutex> lock(searchMutex);
  // A test's default bank stands in for every installed one.
  chosenBankDirectory = SearchBankDirectory(
      ThisSystemBankSearch(), bankDirectory,
      defaultOverridden ? std::vector<std::string>{defaultBankOverride} : installed, name);
}

std::string FindDefaultBankDirectory(const char* tableName) {
  const std::string name = tableName ? tableName : "";
  const std::vector<std::string>& installed = InstalledBankDirectories();  // outside the lock
  std::lock_guard<std::mutex> lock(searchMutex);
  // The empty host directory skips the host's setting, and chosenBankDirectory stays as it was.
  return SearchBankDirectory(
      ThisSystemBankSearch(), std::string(),
      defaultOverridden ? std::vector<std::string>{defaultBankOverride} : installed, name);
}

PlatformFile* OpenBankFile(const char* bareName) {
  const std::string path = BankFilePath(bareName);
  return path.empty() ? nullptr : OpenFileForReading(path.c_str());
}

bool BankFileSize(const char* bareName, uint64_t* size) {
  const std::string path = BankFilePath(bareName);
  return !path.empty() && FileSizeOf(path.c_str(), size);
}

void SetBankDirectory(const char* directory) {
  std::lock_guard<std::mutex> lock(searchMutex);
  // Takes effect at the next ChooseBankDirectory; a directory already chosen stays in use until
  // then.
  bankDirectory = directory ? directory : "";
}

void SetDefaultBankDirectory(const char* directory) {
  std::lock_guard<std::mutex> lock(searchMutex);
  // nullptr brings the installed directories back, while "" still overrides them: the search skips
  // it, leaving only the current directory.
  defaultOverridden = directory != nullptr;
  defaultBankOverride = directory ? directory : "";
}
