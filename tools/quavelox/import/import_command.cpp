// `quavelox import FONT.sf2 -o DIR`: converts a SoundFont 2 file into a bank directory.
#include "import/import_command.h"

#include <cstdio>
#include <string>

#include "banks/bank_files.h"
#include "cli/command.h"
#include "import/sf2_import.h"

namespace {

// Filled by the option parser and read by RunImport once parsing is done.
struct ImportArguments {
  std::string font;
  std::string outDir;
  bool quiet = false;
  bool noWarnings = false;
};

// Converts first and writes the directory only if that succeeded, so a font that can't be imported
// leaves the output untouched.
void RunImport(const ImportArguments& a) {
  BankImage bank;
  ImportSummary summary;
  std::string error;
  // The result is held back until the warnings are out, because those gathered before a failure
  // help to explain it.
  const bool ok = ImportSoundFont(a.font, &bank, &summary, &error);
  // Warnings say what the bank lacks or plays worse than the font: --quiet keeps them.
  if (!a.noWarnings) {
    for (const std::string& w : summary.warnings)
      std::fprintf(stderr, "quavelox: warning: %s\n", w.c_str());
  }
  if (!ok) throw CommandFailed(kExitFailure, a.font + ": " + error);
  if (!WriteBankDirectory(bank, a.outDir, &error)) throw CommandFailed(kExitFailure, error);
  // The summary goes to stdout and the warnings to stderr, so they can be redirected apart.
  // Samples count two bytes each, rounded down to whole KiB: 1,000,000 samples print as 1953.
  if (!a.quiet)
    std::printf(
        "%s: %d programs (%d regions), %d drum keys, %d sounds, %zu KiB of samples "
        "(normalised by %+.1f dB) -> %s\n",
        a.font.c_str(), summary.programs, summary.melodicRegions, summary.drumKeys,
        summary.storedSounds, bank.samples.size() * 2 / 1024, summary.normalisationDb,
        a.outDir.c_str());
}

}  // namespace

void AddImportCommand(CLI::App& app) {
  // Shared with the callback, which runs after this function has returned.
  auto args = std::make_shared<ImportArguments>();
  CLI::App* sub = app.add_subcommand("import", kImportDescription);
  sub->add_option("font", args->font, "SoundFont 2 file (.sf2)")->required();
  sub->add_option("-o,--output", args->outDir, "Bank directory to write (created if missing)")
      ->required();
  sub->add_flag("-q,--quiet", args->quiet,
                "Print no summary; warnings of what was left out or degraded still print");
  sub->add_flag("--no-warnings", args->noWarnings,
                "Leave out the lines about what the bank can't hold of the font");
  sub->callback([args] { RunImport(*args); });
}
