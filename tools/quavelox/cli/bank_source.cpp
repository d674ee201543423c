/*
 * Puts the outcome of a bank search into words, either where the bank is read from or what to
 * append to a failed load. Both answers try the cases in one order: a requested path, then the
 * current directory if it holds the table file, then the searched directory, and last no bank
 * found. The files are looked up anew on each call, so an answer reflects the disk and the working
 * directory at that moment.
 */
#include "cli/bank_source.h"

#include <unistd.h>

#include <climits>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <vector>

namespace {

// The bank's two files, as every --help names them.
constexpr char kTableFileName[] = "DLSTable.DAT";
constexpr char kWaveFileName[] = "DLSWave.dat";

// A path as a user reads it: "bin/../share/quavelox/bank" becomes "share/quavelox/bank".
std::string Shown(const std::string& path) {
  // Works on the text alone, without resolving symbolic links, so the result is for messages and
  // not for opening files.
  return std::filesystem::path(path).lexically_normal().string();
}

std::string CurrentDirectory() {
  char path[PATH_MAX];
  return getcwd(path, sizeof path) ? std::string(path) : std::string(".");
}

bool IsFile(const std::string& path) {
  std::error_code ec;
  // The error_code overload gives false instead of throwing when the path can't be examined.
  return std::filesystem::is_regular_file(path, ec);
}

// A RIFF file of form "sfbk", or one named .sf2.
bool IsSoundFont(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  char head[12] = {};
  in.read(head, sizeof head);
  // Bytes 4-7 hold the RIFF size and are not compared; a file shorter than 12 bytes is judged by
  // its name below.
  if (in.gcount() == sizeof head && std::memcmp(head, "RIFF", 4) == 0 &&
      std::memcmp(head + 8, "sfbk", 4) == 0) {
    return true;
  }
  const std::string ext = std::filesystem::path(path).extension().string();
  return ext == ".sf2" || ext == ".SF2";
}

// What of the bank's two files `dir` lacks: "no DLSTable.DAT", "no DLSWave.dat", or "".
std::string MissingFiles(const std::string& dir) {
  // An empty dir gets no slash, or the names would point into the root directory.
  const std::string base = dir.empty() ? std::string() : dir + "/";
  std::string missing;
  for (const char* name : {kTableFileName, kWaveFileName}) {
    if (!IsFile(base + name)) missing += (missing.empty() ? "no " : " and no ") + std::string(name);
  }
  return missing;
}

}  // namespace

bool BankFromCurrentDirectory(const BankSearch& search) {
  // An empty `searched` also stands for no bank found; the table file tells the two apart.
  return search.requested.empty() && search.searched.empty() && IsFile(kTableFileName);
}

std::string DescribeBankSource(const BankSearch& search) {
  const std::string& requested = search.requested;
  if (!requested.empty()) return requested + " (given with --bank)";
  if (BankFromCurrentDirectory(search)) {
    return CurrentDirectory() + " (the current directory, which holds " + kTableFileName +
           "; it comes before the installed bank)";
  }
  const std::string& dir = search.searched;
  if (dir.empty()) return CurrentDirectory() + " (no bank was found; the current directory)";
  return Shown(dir) + " (the installed default bank)";
}

std::string BankFailureHint(const BankSearch& search) {
  const std::string& requested = search.requested;
  if (!requested.empty()) {
    // Tested before the plain-file case, which would match a font too; IsFile keeps out a
    // directory named like x.sf2.
    if (IsFile(requested) && IsSoundFont(requested)) {
      return "; " + requested + " is a SoundFont, not a bank directory: make a bank of it with " +
             "'quavelox import " + requested + " -o DIR' and give --bank DIR";
    }
    if (IsFile(requested)) {
      return "; --bank takes the directory that holds " + std::string(kTableFileName) + " and " +
             kWaveFileName;
    }
    const std::string missing = MissingFiles(requested);
    return "; looked in " + requested + (missing.empty() ? "" : ": " + missing);
  }
  if (BankFromCurrentDirectory(search)) {
    // The table file was found here a moment ago, so normally only the wave file can be missing.
    const std::string missing = MissingFiles("");
    return "; looked in the current directory, " + CurrentDirectory() + ", which holds " +
           kTableFileName + " and so comes before the installed bank" +
           (missing.empty() ? "" : ": " + missing) + "; give --bank DIR for another bank";
  }
  const std::string& dir = search.searched;
  if (!dir.empty()) {
    const std::string missing = MissingFiles(dir);
    return "; looked in the installed default bank, " + Shown(dir) +
           (missing.empty() ? "" : ": " + missing);
  }
  std::string looked = CurrentDirectory();
  for (const std::string& installed : search.installed) {
    if (!installed.empty()) looked += ", " + Shown(installed);
  }
  return "; no " + std::string(kTableFileName) + " in " + looked +
         "; give --bank DIR, or make a bank with 'quavelox import FONT.sf2 -o DIR'";
}
