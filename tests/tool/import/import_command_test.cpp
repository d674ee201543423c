// `quavelox import` as a user runs it on fonts larger than the sample memory, and on one with a
// zone it can't use: what it prints and exits with, with and without --quiet. --quiet leaves out
// only the summary; a warning of what was left out or degraded always prints.
#include <gtest/gtest.h>

#include <algorithm>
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
  // In SoundFont sample types 0x8000 marks ROM and 1 marks mono. The zone has to be skipped for
  // its type alone, as the sample is otherwise filled in like the first one.
  rom.type = 0x8001;
  font.samples = {tone, rom};
  // Samples and instruments are referred to by their position in these lists, so reordering them
  // changes what each preset plays.
  font.instruments = {{"tone", {{{Looping(), SampleId(0)}}}}, {"rom", {{{SampleId(1)}}}}};
  // The arguments are program, bank and instrument. The second preset is thus program 1 of bank 0
  // playing the "rom" instrument, which the warning names as preset 0:1.
  font.presets = {WholePreset(0, 0, 0), WholePreset(1, 0, 1)};
  return font;
}

bool Has(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

TEST(ImportCommand, BankListsWhatASoundFontHoldsAndWritesNothing) {
  TempDir dir;
  TestFont font;
  TestSample tone;
  tone.data = SineCycles(600, 12);
  tone.loopStart = 100;
  tone.loopEnd = 500;
  font.samples = {tone};
  // Both instruments play the one sample, so the listing must count its 600 samples once. The
  // kick's key range is what gives the drum kit its "2 keys, 35 to 36".
  font.instruments = {{"tone", {{{Looping(), SampleId(0)}}}},
                      {"kick", {{{KeyRange(35, 36), SampleId(0)}}}}};
  // Bank 128 is where SoundFonts keep percussion, so this makes two melodic presets and one drum
  // kit. The preset in bank 1 is listed but marked as left out, and it keeps the builder's default
  // name.
  font.presets = {WholePreset(40, 0, 0), WholePreset(0, 128, 1), WholePreset(8, 1, 0)};
  font.presets[0].name = "Fiddle";
  font.presets[1].name = "Kit";
  const std::vector<uint8_t> bytes = BuildSoundFont(font);
  dir.Write("font.sf2", std::string(bytes.begin(), bytes.end()));
  const ToolRun r = RunToolProcess(dir.path(), {"bank", dir.File("font.sf2")});
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.err, "");
  for (const char* part : {
           "Presets: 2 melodic presets, 1 drum kit\n",
           "bank   0 program  40  Fiddle",
           "GM: Violin\n",
           "bank   1 program   8  preset",
           "(not bank 0: left out by import)\n",
           "drum kit   0  Kit                   2 keys, 35 (Acoustic Bass Drum) to 36 (Bass Drum "
           "1)\n",
           "the sounds need 600 samples (1 sample record at the font's own rates)",
           ": it fits\n",
       }) {
    EXPECT_TRUE(Has(r.out, part)) << part << " in:\n" << r.out;
  }

  const std::vector<uint8_t> big = BuildSoundFont(OverflowingFont());
  dir.Write("big.sf2", std::string(big.begin(), big.end()));
  const ToolRun over = RunToolProcess(dir.path(), {"bank", dir.File("big.sf2")});
  // Sounds that are too large are no error for a listing: it still exits with 0 and only says what
  // an import would do.
  ASSERT_EQ(over.code, 0) << over.err;
  EXPECT_TRUE(Has(over.out, "times as much, so import degrades the sounds to fit")) << over.out;

  std::vector<std::string> files;
  for (const auto& e : std::filesystem::directory_iterator(dir.path()))
    files.push_back(e.path().filename().string());
  // directory_iterator gives no fixed order, so the names are sorted before the comparison. The
  // two tool files are the captured output of the runs, and any other new name would mean the
  // command wrote something.
  std::sort(files.begin(), files.end());
  EXPECT_EQ(files, (std::vector<std::string>{"big.sf2", "font.sf2", "tool.err", "tool.out"}));

  // The first four bytes match a real SoundFont's, so the file can be refused only by looking
  // further than the RIFF tag.
  dir.Write("not.sf2", std::string("RIFF, but no SoundFont"));
  const ToolRun bad = RunToolProcess(dir.path(), {"bank", dir.File("not.sf2")});
  EXPECT_EQ(bad.code, 1);
  EXPECT_TRUE(Has(bad.err, "quavelox: " + dir.File("not.sf2") + ": ")) << bad.err;
}

TEST(ImportCommand, QuietKeepsEveryWarningOfLossAndAFontThatCantFitFails) {
  struct Case {
    const char* what;
    // A pointer to the builder rather than a font, so each font is built only when its case runs.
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
  // Every case gets its own directory, so the bank one import writes can't be taken for the old
  // bank of the next.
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
    // Compared for equality, so a summary that prints under -q or after a failure is caught as
    // well as one that is missing.
    EXPECT_EQ(Has(r.out, "programs ("), c.summary) << r.out;
    // Compared without printing them: a bank file is megabytes.
    const bool oldBank = dir.Read("bank/DLSTable.DAT") == "old table" &&
                         dir.Read("bank/DLSWave.dat") == "old samples";
    // The two old files count as kept only if both are unchanged, so a failed import that had
    // replaced just one of them would be caught here.
    EXPECT_EQ(oldBank, c.code != 0) << "the old bank is kept exactly when the import fails";
  }
}

}  // namespace
