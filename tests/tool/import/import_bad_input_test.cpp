// Damaged and hostile SoundFonts: each fault class gets a clear error, or its preset or zone is
// skipped with a warning while the rest imports, and whatever is imported is sound.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "bank/little_endian.h"
#include "banks/bank_check.h"
#include "import/sf2_import.h"
#include "support/temp_dir.h"
#include "tool/import/import_sf2_builder.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Two playable programs: 0 (looped) and 1 (one-shot), and a drum kit.
TestFont GoodFont() {
  // The order matters to the tests below, which damage records by position: sample 0 and
  // instrument 0 are "tone", and program 0 plays it. "hit" serves both program 1 and the drum kit
  // in bank 128.
  TestFont font;
  TestSample tone;
  tone.name = "tone";
  tone.data = SineCycles(600, 12);
  tone.loopStart = 100;
  tone.loopEnd = 500;
  TestSample hit;
  hit.name = "hit";
  hit.data = SineCycles(300, 6);
  font.samples = {tone, hit};
  // The sample id comes last in its zone, as SoundFont 2 requires. In "tone" it is the generator
  // at index 1, after the looping mode, and one case below counts on that position.
  font.instruments = {{"tone", {{{Looping(), SampleId(0)}}}}, {"hit", {{{SampleId(1)}}}}};
  font.presets = {WholePreset(0, 0, 0), WholePreset(1, 0, 1), WholePreset(0, 128, 1)};
  return font;
}

// Keeps the error, the warnings and the bank together, so a test can check whichever its outcome
// calls for. ok has no value until Import sets it.
struct Result {
  bool ok;
  std::string error;
  ImportSummary summary;
  BankImage bank;
};

// The importer reads from a path, so the bytes go through a file in a directory made for this one
// call.
Result Import(const Bytes& bytes) {
  TempDir dir;
  dir.Write("font.sf2", bytes);
  Result r;
  r.ok = ImportSoundFont(dir.File("font.sf2"), &r.bank, &r.summary, &r.error);
  return r;
}

bool Warned(const ImportSummary& s, const std::string& text) {
  for (const std::string& w : s.warnings)
    if (w.find(text) != std::string::npos) return true;
  return false;
}

// Overwrites in place at a byte offset from the start of the file. No size changes, so a case
// damages just the field it aims at. The caller keeps the offset inside the buffer.
void PutU16(Bytes* b, size_t at, uint16_t v) {
  WriteU16LE(b->data() + at, v);
}
void PutU32(Bytes* b, size_t at, uint32_t v) {
  WriteU32LE(b->data() + at, v);
}

// Most cases patch a finished file, because the builder is meant for well-formed fonts, and a few
// change the font before it is built. Each looks for part of the message, so that a file refused
// for some other reason fails the test.
TEST(ImportBadInput, DamagedFilesFailWithAClearReason) {
  // The cases capture this by reference and copy it before changing it, so it stays whole for the
  // import at the end.
  const Bytes good = BuildSoundFont(GoodFont());
  struct Case {
    const char* what;
    std::function<Bytes()> file;
    const char* error;
  };
  const std::vector<Case> cases = {
      {"empty", [] { return Bytes(); }, "empty file"},
      {"text",
       [] {
         return Bytes{'h', 'e', 'l', 'l', 'o'};
       },
       "not a RIFF file"},
      {"a WAVE file",
       [&] {
         Bytes b = good;
         // Bytes 8 to 11 are the RIFF form type, after the tag and the size.
         std::copy_n("WAVE", 4, b.begin() + 8);
         return b;
       },
       "not a SoundFont"},
      {"a DLS file",
       [&] {
         Bytes b = good;
         std::copy_n("DLS ", 4, b.begin() + 8);
         return b;
       },
       "a DLS file: only SoundFont 2 files can be imported"},
      {"cut in the sample data", [&] { return Bytes(good.begin(), good.begin() + 200); },
       "truncated file"},
      {"cut by one byte", [&] { return Bytes(good.begin(), good.end() - 1); }, "truncated file"},
      {"RIFF size too small for the lists inside",
       [&] {
         Bytes b = good;
         // The file is complete, but its RIFF size now ends before the lists do, which is a
         // different fault from a truncated file.
         PutU32(&b, 4, 100);
         return b;
       },
       "runs past the end of its list"},
      {"no preset data",
       [&] {
         Bytes b = good;
         // ChunkDataOffset gives the position 8 bytes past a tag, as if a size followed it, so
         // taking 8 away leads back to the tag itself.
         std::copy_n("xxxx", 4, b.begin() + ChunkDataOffset(b, "pdta") - 8);  // the list type
         return b;
       },
       "missing LIST \"pdta\""},
      {"version 3",
       [&] {
         Bytes b = good;
         PutU16(&b, ChunkDataOffset(b, "ifil"), 3);
         return b;
       },
       "unsupported SoundFont version 3"},
      {"instrument bag index past its table",
       [&] {
         Bytes b = good;
         // An instrument record has 22 bytes, a 20-byte name and then its bag index. Record 2 is
         // the terminal one after the two instruments, and its index closes the last instrument's
         // range.
         PutU16(&b, ChunkDataOffset(b, "inst") + 22 * 2 + 20, 500);  // the terminal record
         return b;
       },
       "bag index out of range"},
      {"generator index past its table",
       [&] {
         Bytes b = good;
         // A bag record has 4 bytes and starts with its generator index, so this changes the
         // second record.
         PutU16(&b, ChunkDataOffset(b, "ibag") + 4, 9000);
         return b;
       },
       "generator index out of range"},
      {"zone naming a missing sample",
       [&] {
         Bytes b = good;
         // A generator record has 4 bytes, the operator and then the amount. Record 1's amount is
         // at 4 + 2 = 6, and the font has just two samples, so 77 names none.
         PutU16(&b, ChunkDataOffset(b, "igen") + 4 * 1 + 2, 77);  // tone's sample id
         return b;
       },
       "names a missing sample"},
      {"sample end past the sample data",
       [&] {
         Bytes b = good;
         // In a sample header the end position follows the 20-byte name and the 4-byte start. The
         // type changed in the next case is the last field, at 44.
         PutU32(&b, ChunkDataOffset(b, "shdr") + 24, 0x7FFFFFFF);
         return b;
       },
       "lies past the end of the sample data"},
      {"sample of an unknown type",
       [&] {
         Bytes b = good;
         PutU16(&b, ChunkDataOffset(b, "shdr") + 44, 0x33);
         return b;
       },
       "invalid type"},
      // libgig refuses a whole file for one such loop; the check names it first.
      {"loop points outside the looped sample",
       [&] {
         Bytes b = good;
         PutU32(&b, ChunkDataOffset(b, "shdr") + 32, 5000);  // endLoop past the end
         return b;
       },
       "instrument \"tone\": loop of sample \"tone\" lies outside the sample"},
      {"loop moved outside its sample by an offset",
       [] {
         TestFont f = GoodFont();
         auto& gens = f.instruments[0].zones[0].gens;
         // Generator 3 moves the loop's end, here from 500 to 5500 in a sample of 600. The
         // header's own loop is sound, so the check has to include the zone's offsets. It goes in
         // front to keep the sample id last.
         gens.insert(gens.begin(), Gen(3, 5000));
         return BuildSoundFont(f);
       },
       "loop of sample \"tone\" lies outside the sample"},
      {"LIST too short to hold its type",
       [&] {
         Bytes b = good;
         // The list's size sits 4 bytes before its type and so 12 before the position returned. A
         // size of 2 can't hold the 4-byte type.
         PutU32(&b, ChunkDataOffset(b, "INFO") - 12, 2);  // the LIST's size
         return b;
       },
       "LIST chunk too short"},
      {"a repeated preset table",
       [&] {
         Bytes b = good;
         std::copy_n("phdr", 4, b.begin() + ChunkDataOffset(b, "pbag") - 8);
         return b;
       },
       "repeated chunk \"phdr\""},
      {"no preset at all",
       [] {
         TestFont f = GoodFont();
         // The file is still well formed, so this fails for having nothing to import and not for
         // damage.
         f.presets.clear();
         return BuildSoundFont(f);
       },
       "no preset could be imported"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const Result r = Import(c.file());
    EXPECT_FALSE(r.ok);
    EXPECT_NE(r.error.find(c.error), std::string::npos) << r.error;
  }
  // The undamaged font imports.
  const Result r = Import(good);
  // Shows that each failure above comes from its own change and not from the font they share.
  EXPECT_TRUE(r.ok) << r.error;
}

// The damage is done to the font before it is built, so the tables stay consistent and just the
// sound itself is unusable. The import as a whole must then succeed.
TEST(ImportBadInput, UnplayableZonesAreSkippedWithAWarningAndTheRestImports) {
  struct Case {
    const char* what;
    std::function<void(TestFont*)> damage;
    const char* warning;
    bool programSurvives;  // program 0 keeps a sound (from another zone)
  };
  const std::vector<Case> cases = {
      {"zero-length sample",
       [](TestFont* f) {
         // The loop points are cleared as well, so that the zone is skipped for its length and not
         // for a loop outside the sample.
         f->samples[0].data.clear(), f->samples[0].loopStart = f->samples[0].loopEnd = 0;
       },
       "has zero length", false},
      {"sample rate 0", [](TestFont* f) { f->samples[0].rate = 0; }, "has sample rate 0", false},
      {"ROM sample", [](TestFont* f) { f->samples[0].type = 0x8001; }, "lives in ROM", false},
      {"offset past the sample data",
       [](TestFont* f) {
         // Generator 1 moves the sample's end, and 20,000 past it is far beyond the 900 samples
         // the font holds.
         f->instruments[0].zones[0].gens.insert(f->instruments[0].zones[0].gens.begin(),
                                                Gen(1, 20000));
       },
       "lie outside the sample data", false},
      {"one bad zone among good ones",
       [](TestFont* f) {
         TestSample empty;
         empty.name = "empty";
         f->samples.push_back(empty);
         // The empty sample was added third, so its id is 2. It covers keys 0 to 59, and the good
         // zone from 60 up keeps program 0 alive.
         f->instruments[0].zones = {{{KeyRange(0, 59), SampleId(2)}},
                                    {{KeyRange(60, 127), Looping(), SampleId(0)}}};
       },
       "has zero length", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A new font for each case, since damage changes it in place.
    TestFont font = GoodFont();
    c.damage(&font);
    const Result r = Import(BuildSoundFont(font));
    ASSERT_TRUE(r.ok) << r.error;
    EXPECT_TRUE(Warned(r.summary, c.warning));
    // A negative entry in programMap means the program has no sound.
    EXPECT_EQ(r.bank.programMap[0] >= 0, c.programSurvives);
    EXPECT_GE(r.bank.programMap[1], 0);  // the other program is untouched
    // What is left after a zone is skipped must still pass the bank's own checks.
    EXPECT_TRUE(CheckBankImage(r.bank).empty());
  }
}

}  // namespace
