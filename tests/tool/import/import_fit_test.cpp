// Fonts whose sounds overflow the sample memory: every program and drum key still imports,
// degraded in the fitting's order and only where a program or key needs more than its share;
// each degradation keeps what is heard (pitch, the start of the sound, seamless loops); the same
// font fits the same way every time; and a font that can't fit names what doesn't.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <set>
#include <string>

#include "banks/bank_check.h"
#include "banks/bank_files.h"
#include "import/envelope_conversion.h"
#include "import/fit_grade.h"
#include "import/key_map.h"
#include "tool/import/import_bank_probe.h"
#include "tool/import/import_large_fonts.h"
#include "units.h"

namespace {

TEST(ImportFit, AFontThatOverflowsTheSampleMemoryKeepsEveryProgramAndDrumKey) {
  const Imported r = ImportFont(OverflowingFont());
  ASSERT_TRUE(r.ok) << r.error;
  EXPECT_TRUE(CheckBankImage(r.bank).empty());
  EXPECT_LT(r.bank.samples.size(), kAddressableSamples);
  EXPECT_EQ(r.summary.programs, 128);
  for (int p = 0; p < 128; ++p)
    EXPECT_GE(r.bank.programMap[p], 0) << "program " << p;
  EXPECT_EQ(r.summary.drumKeys, static_cast<int>(std::size(kLargeFontDrumKeys)));
  for (int key : kLargeFontDrumKeys)
    EXPECT_GE(r.bank.drumMap[key], 0) << "drum key " << key;
  for (const std::string& w : r.summary.warnings)
    EXPECT_EQ(w.find("skipped"), std::string::npos) << w;
  EXPECT_TRUE(r.summary.fit.applied);
  EXPECT_TRUE(Warned(r.summary, "the sounds need"));

  // The short loops needed less than their share: stored as a plain import stores them.
  for (int p = kFirstShortLoopProgram; p < 128; ++p) {
    const std::vector<Region> regions = ProgramRegions(r.bank, p);
    ASSERT_EQ(regions.size(), 1u) << p;
    EXPECT_EQ(regions[0].loopStart, 200u) << p;
    EXPECT_EQ(regions[0].loopEnd, 1249u) << p;
  }

  // The same font imports to the same bank every time.
  const Imported again = ImportFont(OverflowingFont());
  ASSERT_TRUE(again.ok) << again.error;
  EXPECT_EQ(EncodeTableFile(again.bank), EncodeTableFile(r.bank));
  EXPECT_EQ(again.bank.samples, r.bank.samples);
}

// A sine of `hz` over `seconds` at 22050 Hz.
TestSample Tone(double seconds, double hz, uint8_t root) {
  TestSample s;
  s.root = root;
  const size_t length = static_cast<size_t>(std::lround(seconds * 22050));
  s.data = SineCycles(length, static_cast<double>(length) * hz / 22050);
  return s;
}

// A looped tone at the pitch of key `root`: a short lead-in, then 0.2 s of whole periods, the
// rounding of the periods taken back by the sample's pitch correction.
TestSample InTuneLoop(uint8_t root) {
  const double hz = 440 * std::pow(2.0, (root - 69) / 12.0);
  const double cycles = std::round(hz * 0.2);
  TestSample s;
  s.root = root;
  s.correction = static_cast<int8_t>(std::lround(-1200 * std::log2(cycles / 0.2 / hz)));
  s.loopStart = 100;
  s.loopEnd = 100 + 4410;
  s.data = SineCycles(4410, cycles);
  s.data.insert(s.data.begin(), s.data.end() - 100, s.data.end());
  s.data.insert(s.data.end(), s.data.begin() + 100, s.data.begin() + 108);
  return s;
}

// One program (or, for `drum`, drum key 36) of one zone playing `s` over keys `lo`-`hi`.
TestFont OneSound(const TestSample& s, std::vector<TestGen> gens, int lo = 0, int hi = 127,
                  bool drum = false) {
  TestFont font;
  font.samples = {s};
  gens.insert(gens.begin(), drum ? KeyRange(36, 36) : KeyRange(lo, hi));
  if (s.loopEnd > s.loopStart) gens.push_back(Looping());
  gens.push_back(SampleId(0));
  font.instruments = {{"one", {{gens}}}};
  font.presets = {WholePreset(0, drum ? 128 : 0, 0)};
  return font;
}

// The one region of a one-sound import.
Region OnlyRegion(const BankImage& bank) {
  if (!bank.drumRegions.empty()) return bank.drumRegions.front();
  return bank.instrumentRegions.at(0);
}

// The largest step from one sample to the next over the wrap from the loop's end to its start,
// against the largest anywhere in the loop: a seam that clicks stands out.
double SeamStepRatio(const BankImage& bank, const Region& r) {
  int largest = 1;
  for (uint32_t i = r.loopStart; i < r.loopEnd; ++i)
    largest = std::max(largest, std::abs(At(bank, r, i + 1) - At(bank, r, i)));
  return std::abs(At(bank, r, r.loopStart) - At(bank, r, r.loopEnd)) / static_cast<double>(largest);
}

TEST(ImportFit, EachDegradationKeepsWhatIsHeard) {
  struct Case {
    const char* what;
    TestFont font;
    std::function<void(const Imported& plain, const Imported& fitted)> check;
    double memory = 1;  // of what the plain conversion stores; it gets a sample less
  };
  // Tones of whole-sample periods, so that the loudest sample, and with it the bank's
  // normalisation, is the same however much of them is kept.
  const std::vector<Case> cases = {
      {"a one-shot whose voice falls silent ends there, the rest untouched",
       OneSound(Tone(6, 220.5, 60), {Gen(36, 0), Gen(37, 1000)}, 60, 72),  // 1 s to -100 dB
       [](const Imported& plain, const Imported& fitted) {
         EXPECT_EQ(fitted.summary.fit.silentTailsCut, 1);
         EXPECT_EQ(fitted.summary.fit.fadedOneShots, 0);
         const Region a = OnlyRegion(plain.bank), b = OnlyRegion(fitted.bank);
         // What the voice can read before it ends: key 72 bent up by two semitones.
         const EnvelopeFields f{b.attackTicks, b.decayTicks, b.attackStep, b.decayStep,
                                b.releaseStep};
         const double ticks = LongestSoundingTicks(f, false);
         ASSERT_TRUE(std::isfinite(ticks));
         const double read = ticks * kEnvelopeTickFrames * std::pow(2.0, 14 / 12.0);
         EXPECT_GE(b.loopEnd + 1, read);
         EXPECT_LT(b.loopEnd, a.loopEnd);
         for (uint32_t i = 0; i <= b.loopEnd; ++i)
           ASSERT_EQ(At(fitted.bank, b, i), At(plain.bank, a, i)) << i;
       }},
      {"a drum hit ends where its decay does",
       OneSound(Tone(6, 220.5, 60), {Gen(36, -1200), Gen(37, 1000)}, 36, 36, true),
       [](const Imported& plain, const Imported& fitted) {
         EXPECT_EQ(fitted.summary.fit.silentTailsCut, 1);
         EXPECT_EQ(fitted.bank.drumMap[36], 0);
         EXPECT_LT(OnlyRegion(fitted.bank).loopEnd, OnlyRegion(plain.bank).loopEnd);
       }},
      {"a long one-shot is cut and faded out, its start untouched",
       OneSound(Tone(6, 220.5, 60), {}),
       [](const Imported& plain, const Imported& fitted) {
         EXPECT_EQ(fitted.summary.fit.fadedOneShots, 1);
         const Region a = OnlyRegion(plain.bank), b = OnlyRegion(fitted.bank);
         const double kept = kFitLadder[2].maxOneShotSeconds * 22050;
         EXPECT_NEAR(b.loopEnd + 1, kept, 2);
         for (uint32_t i = 0; i < kept * 3 / 4; ++i)
           ASSERT_EQ(At(fitted.bank, b, i), At(plain.bank, a, i)) << i;
         EXPECT_LT(std::abs(At(fitted.bank, b, b.loopEnd)), 100);
       }},
      {"a late loop is replaced by an earlier one, seamless and in tune",
       [] {
         TestSample s = Tone(6.2, 490, 71);
         s.loopStart = 6 * 22050;
         s.loopEnd = s.loopStart + 45 * 49;  // 49 periods of 45 samples
         return OneSound(s, {});
       }(),
       [](const Imported& plain, const Imported& fitted) {
         EXPECT_EQ(fitted.summary.fit.replacedLoops, 1);
         const Region b = OnlyRegion(fitted.bank);
         EXPECT_LE(b.loopStart, kFitLadder[2].maxLoopStartSeconds * 22050 + 1);
         EXPECT_LT(b.loopStart, OnlyRegion(plain.bank).loopStart);
         EXPECT_LT(SeamStepRatio(fitted.bank, b), 1.05);
         int32_t step;
         EXPECT_NEAR(PlayedFrequency(fitted.bank, 0, 71, &step), 490, 490 * 0.002);
       }},
      {"a long loop is replaced by a shorter one, seamless and in tune",
       [] {
         TestSample s = Tone(3.7, 441, 69);
         s.loopStart = 22050 / 2;
         s.loopEnd = s.loopStart + 3 * 22050;
         return OneSound(s, {});
       }(),
       [](const Imported&, const Imported& fitted) {
         EXPECT_EQ(fitted.summary.fit.replacedLoops, 1);
         const Region b = OnlyRegion(fitted.bank);
         EXPECT_LE(b.loopEnd - b.loopStart + 1, kFitLadder[2].maxLoopSeconds * 22050);
         EXPECT_LT(SeamStepRatio(fitted.bank, b), 1.05);
         int32_t step;
         EXPECT_NEAR(PlayedFrequency(fitted.bank, 0, 69, &step, LoopToneFrequency), 441,
                     441 * 0.002);
       }},
      {"a dull sound is stored at a lower rate and plays at its pitch",
       [] {
         TestSample s = Tone(2.5, 220.5, 57);
         s.loopStart = static_cast<uint32_t>(1.5 * 22050);
         s.loopEnd = s.loopStart + 198 * 100;  // 198 periods of 100 samples
         return OneSound(s, {});
       }(),
       [](const Imported& plain, const Imported& fitted) {
         EXPECT_EQ(fitted.summary.fit.fromThreeQuarterRate, 1);
         EXPECT_EQ(fitted.summary.fit.replacedLoops, 0);
         const Region a = OnlyRegion(plain.bank), b = OnlyRegion(fitted.bank);
         EXPECT_NEAR(b.loopEnd - b.loopStart + 1, 0.75 * (a.loopEnd - a.loopStart + 1), 1);
         for (int key : {45, 57, 81}) {
           int32_t step;
           const double hz = PlayedFrequency(fitted.bank, 0, key, &step, LoopToneFrequency);
           EXPECT_NEAR(1200 * std::log2(hz / (220.5 * std::pow(2.0, (key - 57) / 12.0))), 0,
                       3 + 1200 * std::log2(1 + 0.5 / step))
               << key;
         }
       }},
      {"a bright sound keeps its band and is shortened instead",
       [] {
         TestSample s = Tone(2.5, 8000, 57);
         s.loopStart = static_cast<uint32_t>(1.5 * 22050);
         s.loopEnd = s.loopStart + 19845;  // 7200 periods
         return OneSound(s, {});
       }(),
       [](const Imported&, const Imported& fitted) {
         EXPECT_EQ(fitted.summary.fit.atPlainRate, 1);
         EXPECT_EQ(fitted.summary.fit.replacedLoops, 1);
       }},
      {"a multi-sampled program plays fewer samples, every key at its pitch",
       [] {
         TestFont font;
         TestInstrument many{"many", {}};
         // Sixteen sounds, each recorded at the lowest of its four keys.
         for (int i = 0; i < 16; ++i) {
           font.samples.push_back(InTuneLoop(static_cast<uint8_t>(32 + 4 * i)));
           many.zones.push_back({{KeyRange(32 + 4 * i, 35 + 4 * i), Looping(), SampleId(i)}});
         }
         font.instruments = {many};
         font.presets = {WholePreset(0, 0, 0)};
         return font;
       }(),
       [](const Imported&, const Imported& fitted) {
         EXPECT_EQ(fitted.summary.fit.thinnedPrograms, 1);
         std::set<uint32_t> sounds;
         for (const Region& r : ProgramRegions(fitted.bank, 0))
           sounds.insert(r.sampleStart);
         EXPECT_EQ(sounds.size(), static_cast<size_t>(kFitLadder[4].maxSounds));
         for (int key = 20; key <= 95; key += 3) {
           int32_t step;
           const double hz = PlayedFrequency(fitted.bank, 0, key, &step, LoopToneFrequency);
           EXPECT_NEAR(1200 * std::log2(hz / (440 * std::pow(2.0, (key - 69) / 12.0))), 0,
                       3 + 1200 * std::log2(1 + 0.5 / step))
               << key;
         }
       },
       0.9},  // below what the lossless grades save: storing sounds only as high as needed
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const Imported plain = ImportFont(c.font);
    ASSERT_TRUE(plain.ok) << plain.error;
    ASSERT_FALSE(plain.summary.fit.applied);
    // The sounds of the plain conversion take all but sample 0: in less memory, the first
    // grade that fits is taken.
    const int64_t plainSounds = static_cast<int64_t>(plain.bank.samples.size()) - 1;
    const Imported fitted =
        ImportFont(c.font, static_cast<int64_t>(static_cast<double>(plainSounds) * c.memory));
    ASSERT_TRUE(fitted.ok) << fitted.error;
    ASSERT_TRUE(fitted.summary.fit.applied);
    EXPECT_TRUE(CheckBankImage(fitted.bank).empty());
    EXPECT_LT(static_cast<double>(fitted.bank.samples.size()) - 1,
              static_cast<double>(plainSounds) * c.memory);
    c.check(plain, fitted);
  }
}

TEST(ImportFit, AFontThatCantFitNamesTheProgramsAndDrumKeysLeftOut) {
  // Three programs and two drum keys of one bright one-shot each, longer than the strongest
  // fitting cuts them to, in the memory of two and a half of them.
  TestFont font;
  const double seconds = std::end(kFitLadder)[-1].maxOneShotSeconds;
  TestInstrument kit{"kit", {}};
  for (int i = 0; i < 5; ++i) {
    TestSample s = Tone(seconds * 1.1, 8000, 60);
    font.samples.push_back(s);
    font.instruments.push_back({"tone", {{{KeyRange(60, 60), SampleId(i)}}}});
    if (i < 3) font.presets.push_back(WholePreset(static_cast<uint16_t>(i), 0, i));
    if (i >= 3) kit.zones.push_back({{KeyRange(32 + i, 32 + i), Gen(58, 60), SampleId(i)}});
  }
  font.instruments.push_back(kit);
  font.presets.push_back(WholePreset(0, 128, 5));
  const int64_t floor = static_cast<int64_t>(std::ceil(seconds * 22050)) + 3;
  const Imported r = ImportFont(font, floor * 5 / 2);
  EXPECT_FALSE(r.ok);
  EXPECT_NE(r.error.find("even at the strongest fitting"), std::string::npos) << r.error;
  EXPECT_NE(r.error.find("program 2 and drum keys 35-36 did not fit"), std::string::npos)
      << r.error;
}

TEST(ImportFit, ThinnedKeysPlayTheNearestKeptSound) {
  // Six sounds over keys 10-69, ten keys each but the third (30-38); key 39 plays the fourth.
  KeySounds keys;
  for (int i = 0; i < 6; ++i)
    keys.pairs.push_back(ZonePair{i, -1});
  for (int key = 0; key < 128; ++key)
    keys.pairOfKey[key] = key < 10 || key > 69 ? -1 : (key == 39 ? 3 : (key - 10) / 10);
  keys.lowest = 10;
  keys.highest = 69;
  struct Case {
    int maxSounds;
    std::vector<int> keptZones;
    std::vector<std::pair<int, int>> zoneOfKey;
  };
  const std::vector<Case> cases = {
      {0, {0, 1, 2, 3, 4, 5}, {{10, 0}, {39, 3}}},
      {6, {0, 1, 2, 3, 4, 5}, {{10, 0}, {69, 5}}},
      // Kept: 1, 3, 5. Key 34 lies 5 from zone 1's last key (29) and 5 from zone 3's first
      // (39): the lower wins; key 35 is nearer zone 3.
      {3, {1, 3, 5}, {{10, 1}, {29, 1}, {34, 1}, {35, 3}, {54, 3}, {55, 5}, {69, 5}}},
      {1, {3}, {{10, 3}, {69, 3}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.maxSounds);
    const KeySounds thin = ThinKeySounds(keys, c.maxSounds);
    std::vector<int> kept;
    for (const ZonePair& p : thin.pairs)
      kept.push_back(p.zone);
    EXPECT_EQ(kept, c.keptZones);
    EXPECT_EQ(thin.lowest, 10);
    EXPECT_EQ(thin.highest, 69);
    for (int key = 0; key < 128; ++key)
      EXPECT_EQ(thin.pairOfKey[key] >= 0, key >= 10 && key <= 69) << key;
    for (auto [key, zone] : c.zoneOfKey)
      EXPECT_EQ(thin.pairs[static_cast<size_t>(thin.pairOfKey[key])].zone, zone) << key;
  }
}

}  // namespace
