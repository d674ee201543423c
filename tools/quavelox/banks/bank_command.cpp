// `quavelox bank [--bank DIR] [--json]`: lists what a bank holds.
#include "banks/bank_command.h"

#include <cstdio>
#include <string>

#include "banks/bank_files.h"
#include "banks/bank_listing.h"
#include "cli/bank_source.h"
#include "cli/command.h"
#include "cli/delegate.h"
#include "platform/bank_search.h"
#include "platform/files.h"

namespace {

// RunBank uses this both to describe where the bank comes from and to build the hint after a
// failed read, so the two rest on the same places.
BankSearch SearchForBank(const std::string& bankDirectory) {
  return BankSearch{bankDirectory, FindDefaultBankDirectory(kTableFileName),
                    ThisSystemBankSearch().installedBankDirectories()};
}

// An empty string means the option was not given, so `--bank ""` falls back to the engine's
// search.
struct BankArguments {
  std::string font;
  std::string dir;
  bool json = false;
};

// Tables and samples above this are not a bank the engine could load.
constexpr size_t kMaxBankFileBytes = size_t{1} << 30;

// A bank file found by the engine's own search for bare names.
bool ReadSearchedFile(const char* name, std::vector<uint8_t>* bytes, std::string* error) {
  bytes->clear();
  PlatformFile* f = OpenBankFile(name);
  if (!f) {
    *error = std::string("no ") + name + " in the current directory or the installed default bank";
    return false;
  }
  uint64_t size = 0;
  // Refuses a large file before reading it when its size can be told; when it can't, the limit in
  // the loop below still holds.
  if (BankFileSize(name, &size) && size > kMaxBankFileBytes) {
    CloseFile(f);
    *error = std::string(name) + ": " + TooLarge(kMaxBankFileBytes);
    return false;
  }
  uint8_t buffer[1 << 16];
  size_t n;
  while ((n = ReadFromFile(f, buffer, sizeof buffer)) > 0) {
    // Tested before the bytes are added, so the vector never grows past the limit; a file of
    // exactly 1 GiB passes.
    if (bytes->size() + n > kMaxBankFileBytes) {
      CloseFile(f);
      *error = std::string(name) + ": " + TooLarge(kMaxBankFileBytes);
      return false;
    }
    bytes->insert(bytes->end(), buffer, buffer + n);
  }
  CloseFile(f);
  return true;
}

void RunBank(const BankArguments& a) {
  // A SoundFont is read by the importer's program, with the library only it loads.
  if (!a.font.empty()) RunDelegatedProgram("bank", "quavelox-import");
  std::vector<uint8_t> table, wave;
  std::string error, source;
  bool ok;
  if (!a.dir.empty()) {
    source = a.dir;
    // ReadWholeFile gives only the reason, so the path is put in front of it here.
    auto read = [&](const char* name, std::vector<uint8_t>* bytes) {
      const std::string path = a.dir + "/" + name;
      if (ReadWholeFile(path, kMaxBankFileBytes, bytes, &error)) return true;
      error = path + ": " + error;
      return false;
    };
    // The && stops at the first file that fails, so `error` speaks of that file and is not
    // overwritten by the second read.
    ok = read(kTableFileName, &table) && read(kWaveFileName, &wave);
  } else {
    source = DescribeBankSource(SearchForBank(a.dir));
    ChooseBankDirectory(kTableFileName);
    ok = ReadSearchedFile(kTableFileName, &table, &error) &&
         ReadSearchedFile(kWaveFileName, &wave, &error);
  }
  // Added before decoding, so the search hint follows only a file that could not be read, not one
  // whose contents are malformed.
  if (!ok) error += BankFailureHint(SearchForBank(a.dir));
  BankImage bank;
  if (ok) ok = DecodeBankFiles(table, wave, &bank, &error);
  // Nothing has been printed yet at this point, so a failed command leaves no partial listing on
  // stdout.
  if (!ok) throw CommandFailed(kExitFailure, error);
  const std::string listing =
      a.json ? BankListingJson(bank, source) : BankListingText(bank, source);
  // Written by length, not as a format, so a percent sign in a source path prints as it is.
  std::fwrite(listing.data(), 1, listing.size(), stdout);
}

}  // namespace

void AddBankCommand(CLI::App& app) {
  // The options keep references into this object and the callback runs after this function has
  // returned. The callback's copy of the shared pointer keeps the object alive until then.
  auto args = std::make_shared<BankArguments>();
  CLI::App* sub = app.add_subcommand(
      "bank", "List the programs, drum keys and samples of a bank, or what a SoundFont holds");
  sub->add_option("font", args->font,
                  "A SoundFont 2 file to list instead: its presets with their General MIDI "
                  "names, drum kits and the sample memory they need (nothing is written)");
  sub->add_option("--bank", args->dir, "Bank directory (default: the engine's bank search)");
  sub->add_flag("--json", args->json, "Print JSON instead of text");
  sub->callback([args] { RunBank(*args); });
}
