// `quavelox import` as a user runs it on fonts larger than the sample memory, and on one with a
// zone it can't use: what it prints and exits with, with and without --quiet. --quiet leaves out
// only the summary; a warning of what was left out or degraded always prints.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "support/temp_dir.h"
#include "tool/import/import_large_fonts.h"
#include "tool/import/import_sf2_builder.h"
#include "tool/tool_process.h"

namespace {

// A small font whose program 1 plays a sample that lives in ROM: skipped with a warning.
TestFont FontWithARomZone() {
  TestFont font;
  TestSample tone, rom;
  tone.data = SineCycles(600, 12);
  tone.loopStart = 100;
  tone.loopEnd = 500;
  rom.name = "rom";
  rom.data = SineCycles(300, 6);
  rom.type = 0x8001;
  font.samples = {tone, rom};
  font.instruments = {{"tone", {{{Looping(), SampleId(0)}}}}, {"rom", {{{SampleId(1)}}}}};
  font.presets = {WholePreset(0, 0, 0), WholePreset(1, 0, 1)};
  return font;
}

bool Has(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

TEST(ImportCommand, QuietKeepsEveryWarningOfLossAndAFontThatCantFitFails) {
  struct Case {
    const char* what;
    TestFont (*font)();
    bool quiet;
    int code;
    std::vector<std::string> onStderr;
    bool summary;  // the summary line on stdout
  };
  const std::vector<Case> cases = {
      {"an overflowing font", OverflowingFont, false, 0, {"warning: the sounds need"}, true},
      {"an overflowing font, quiet", OverflowingFont, true, 0, {"warning: the sounds need"}, false},
      {"a skipped zone, quiet",
       FontWithARomZone,
       true,
       0,
       {"warning: preset 0:1 \"preset 0:1\": zone 0 (instrument \"rom\") skipped"},
       false},
      {"a font that can't fit, quiet",
       UnfittableFont,
       true,
       1,
       {"font.sf2: the sounds don't fit the sample memory even at the strongest fitting",
        "-127 and drum keys 35-36, 38, 42, 49, 57 did not fit\n"},
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    dir.Write("font.sf2", BuildSoundFont(c.font()));
    // An existing bank, which a failed import leaves as it was.
    std::filesystem::create_directory(dir.File("bank"));
    dir.Write("bank/DLSTable.DAT", std::string("old table"));
    dir.Write("bank/DLSWave.dat", std::string("old samples"));
    std::vector<std::string> args = {"import", dir.File("font.sf2"), "-o", dir.File("bank")};
    if (c.quiet) args.push_back("-q");
    const ToolRun r = RunToolProcess(dir.path(), args);
    EXPECT_EQ(r.code, c.code) << r.err;
    for (const std::string& line : c.onStderr)
      EXPECT_TRUE(Has(r.err, line)) << line << "\n" << r.err;
    EXPECT_EQ(Has(r.out, "programs ("), c.summary) << r.out;
    // Compared without printing them: a bank file is megabytes.
    const bool oldBank = dir.Read("bank/DLSTable.DAT") == "old table" &&
                         dir.Read("bank/DLSWave.dat") == "old samples";
    EXPECT_EQ(oldBank, c.code != 0) << "the old bank is kept exactly when the import fails";
  }
}

}  // namespace
