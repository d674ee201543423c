// The SoundFont importer on small fonts built in memory: which presets and zones become which
// regions, the pitch a converted sound plays at, stereo mixing, loops and the gains baked into
// the samples, and the round trip through the two bank files.
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "banks/bank_check.h"
#include "banks/bank_files.h"
#include "import/sf2_import.h"
#include "support/temp_dir.h"
#include "tool/import/import_bank_probe.h"
#include "tool/import/import_sf2_builder.h"
#include "units.h"

namespace {

// A sine with a period of `period` points, `length` points long.
std::vector<int16_t> Sine(size_t length, double period, double peak = 20000) {
  return SineCycles(length, static_cast<double>(length) / period, peak);
}

// A looped sample whose loop [100, 100 + loop) holds exactly `cycles` periods.
TestSample LoopedSine(uint32_t rate, uint32_t loop, int cycles, uint8_t root) {
  TestSample s;
  s.name = "sine";
  s.rate = rate;
  s.root = root;
  s.loopStart = 100;
  s.loopEnd = 100 + loop;
  s.data = Sine(100 + loop + 8, static_cast<double>(loop) / cycles);
  return s;
}

TEST(ImportConvert, ProgramsRegionsAndDrumKitFromTheirPresets) {
  TestFont font;
  font.samples = {LoopedSine(44100, 4410, 44, 57), TestSample{}, TestSample{}};
  font.samples[1].name = "pluck";
  font.samples[1].root = 72;
  font.samples[1].data = Sine(300, 30);
  font.samples[2].name = "kick";
  font.samples[2].root = 36;
  font.samples[2].data = Sine(500, 100);
  font.instruments = {
      {"keys", {{{KeyRange(0, 59), Looping(), SampleId(0)}}, {{KeyRange(60, 127), SampleId(1)}}}},
      {"kit", {{{KeyRange(36, 36), SampleId(2)}}}}};
  font.presets = {WholePreset(0, 0, 0), WholePreset(5, 0, 0), WholePreset(0, 128, 1),
                  WholePreset(7, 1, 0)};  // bank 1 is not General MIDI
  const Imported r = ImportFont(font);
  ASSERT_TRUE(r.ok) << r.error;
  EXPECT_TRUE(CheckBankImage(r.bank).empty());

  const std::vector<Region> piano = ProgramRegions(r.bank, 0);
  ASSERT_EQ(piano.size(), 2u);
  EXPECT_EQ(piano[0].keyHigh, 59);
  EXPECT_TRUE(piano[0].looped);
  EXPECT_EQ(piano[1].keyHigh, 127);
  EXPECT_FALSE(piano[1].looped);
  EXPECT_EQ(piano[1].rootKey, 72);  // 22050 Hz: stored as it was, tuning untouched
  EXPECT_EQ(piano[1].fineTune, 0);
  EXPECT_EQ(piano[1].loopEnd, 299u);
  // Program 5 plays the same sounds: they are stored once.
  const std::vector<Region> five = ProgramRegions(r.bank, 5);
  ASSERT_EQ(five.size(), 2u);
  EXPECT_EQ(five[0].sampleStart, piano[0].sampleStart);
  EXPECT_EQ(five[1].sampleStart, piano[1].sampleStart);
  EXPECT_EQ(r.summary.storedSounds, 3);
  for (int p : {1, 7, 127})
    EXPECT_EQ(r.bank.programMap[p], -1) << p;
  for (int p = 128; p < kProgramMapEntries; ++p)
    EXPECT_EQ(r.bank.programMap[p], -1);
  EXPECT_TRUE(Warned(r.summary, "no preset in bank 0 for programs 1-4, 6-127"));

  for (int key = 0; key < kDrumMapEntries; ++key)
    EXPECT_EQ(r.bank.drumMap[key] >= 0, key == 36);
  const Region& kick = r.bank.drumRegions.at(static_cast<size_t>(r.bank.drumMap[36]));
  EXPECT_EQ(kick.rootKey, 36);
  EXPECT_FALSE(kick.looped);
  EXPECT_EQ(r.summary.programs, 2);
  EXPECT_EQ(r.summary.drumKeys, 1);

  // What the files hold decodes back to the same bank.
  TempDir out;
  std::string error;
  ASSERT_TRUE(WriteBankDirectory(r.bank, out.path(), &error)) << error;
  const std::string table = out.Read(kTableFileName), wave = out.Read(kWaveFileName);
  BankImage back;
  ASSERT_TRUE(DecodeBankFiles(std::vector<uint8_t>(table.begin(), table.end()),
                              std::vector<uint8_t>(wave.begin(), wave.end()), &back, &error))
      << error;
  EXPECT_EQ(EncodeTableFile(back), EncodeTableFile(r.bank));
  EXPECT_EQ(back.samples, r.bank.samples);
  EXPECT_EQ(table.size(), 33796u + 64 * (r.bank.instrumentRegions.size() + 1));
}

TEST(ImportConvert, ConvertedSoundsPlayAtTheirSoundFontPitch) {
  struct Case {
    const char* what;
    TestSample sample;
    std::vector<TestGen> zoneGens;
    int key;
    double expectedHz;
  };
  const double a440 = 440.0;
  const std::vector<Case> cases = {
      {"44.1 kHz at its root", LoopedSine(44100, 4410, 44, 69), {}, 69, a440},
      {"44.1 kHz an octave down", LoopedSine(44100, 4410, 44, 69), {}, 57, a440 / 2},
      {"32 kHz with correction, coarse and fine tune",
       [] {
         TestSample s = LoopedSine(32000, 3200, 40, 60);
         s.correction = 20;
         return s;
       }(),
       {Gen(51, 1), Gen(52, -30)},
       60,
       400.0 * std::pow(2.0, 90 / 1200.0)},
      {"11025 Hz sample played an octave up",
       LoopedSine(11025, 1000, 25, 60),
       {},
       72,
       2 * 25 * 11025.0 / 1000},
      {"half scale tuning",
       LoopedSine(44100, 4410, 44, 60),
       {Gen(56, 50)},
       72,
       a440 * std::pow(2.0, 0.5)},
      {"overriding root key", LoopedSine(44100, 4410, 44, 20), {Gen(58, 69)}, 81, 2 * a440},
      {"short loop of a few samples", LoopedSine(44100, 200, 2, 69), {}, 69, 441.0},
      // A root far above the keys: stored with an octave shift so key 0 stays in the tables.
      {"root 107 under keys 0-49",
       LoopedSine(44100, 4410, 44, 107),
       {KeyRange(0, 49)},
       10,
       a440 * std::pow(2.0, (10 - 107) / 12.0)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TestFont font;
    font.samples = {c.sample};
    std::vector<TestGen> gens = c.zoneGens;
    gens.push_back(Looping());
    gens.push_back(SampleId(0));
    font.instruments = {{"tone", {{gens}}}};
    font.presets = {WholePreset(0, 0, 0)};
    const Imported r = ImportFont(font);
    ASSERT_TRUE(r.ok) << r.error;
    EXPECT_TRUE(CheckBankImage(r.bank).empty());
    int32_t step = 0;
    const double hz = PlayedFrequency(r.bank, 0, c.key, &step);
    // The engine's tables give steps as whole numbers: far below the root that rounding alone
    // moves the pitch, by up to half a step.
    const double tableCents = 1200 * std::log2(1 + 0.5 / step);
    EXPECT_NEAR(1200 * std::log2(hz / c.expectedHz), 0.0, 3.0 + tableCents) << hz << " Hz";
  }
}

TEST(ImportConvert, KeyLayoutFromTheVelocity100LayerWithHolesFilledByTheNearerNeighbour) {
  TestFont font;
  for (uint8_t root : {30, 90, 80, 100}) {
    TestSample s;
    s.root = root;
    s.data = Sine(400, 40);
    font.samples.push_back(s);
  }
  font.instruments = {{"layered",
                       {{{KeyRange(0, 40), SampleId(0)}},
                        {{KeyRange(50, 127), VelRange(101, 127), SampleId(1)}},  // not at 100
                        {{KeyRange(60, 127), VelRange(0, 100), SampleId(2)}},
                        {{KeyRange(90, 100), SampleId(3)}}}}};  // under the earlier zone
  font.presets = {WholePreset(0, 0, 0)};
  const Imported r = ImportFont(font);
  ASSERT_TRUE(r.ok) << r.error;
  const std::vector<Region> regions = ProgramRegions(r.bank, 0);
  ASSERT_EQ(regions.size(), 2u);
  // Keys 41-50 are nearer key 40 (50 ties and goes low), 51-59 nearer key 60.
  EXPECT_EQ(regions[0].keyHigh, 50);
  EXPECT_EQ(regions[0].rootKey, 30);
  EXPECT_EQ(regions[1].keyHigh, 127);
  EXPECT_EQ(regions[1].rootKey, 80);
}

TEST(ImportConvert, LayeredZonesKeepTheLayerHeardMost) {
  TestFont font;
  for (uint8_t root : {40, 50, 70}) {
    TestSample s;
    s.root = root;
    s.data = Sine(400, 40);
    s.loopStart = 0;
    s.loopEnd = 400;
    font.samples.push_back(s);
  }
  // Layer 0 is attenuated, layer 1 fades to -40 dB within 0.1 s, layer 2 holds.
  font.instruments = {{"layers",
                       {{{Gen(48, 200), Looping(), SampleId(0)}},
                        {{Gen(36, -3986), Gen(37, 400), Looping(), SampleId(1)}},
                        {{Looping(), SampleId(2)}}}}};
  font.presets = {WholePreset(0, 0, 0)};
  const Imported r = ImportFont(font);
  ASSERT_TRUE(r.ok) << r.error;
  const std::vector<Region> regions = ProgramRegions(r.bank, 0);
  ASSERT_EQ(regions.size(), 1u);
  EXPECT_EQ(regions[0].rootKey, 70);
}

TEST(ImportConvert, SoundsPlayedBelowTheirRootKeepTheSourcesUpperBand) {
  // A 15 kHz tone at 44.1 kHz, above what 22050 Hz can hold, played two octaves down, beside a
  // 1 kHz tone of the same level played at its root.
  TestFont font;
  TestSample high, plain;
  high.rate = plain.rate = 44100;
  high.root = 96;
  plain.root = 60;
  high.data = Sine(44100 / 5, 44100.0 / 15000);
  plain.data = Sine(44100 / 5, 44100.0 / 1000);
  font.samples = {high, plain};
  font.instruments = {{"high", {{{KeyRange(72, 84), SampleId(0)}}}},
                      {"plain", {{{KeyRange(60, 60), SampleId(1)}}}}};
  font.presets = {WholePreset(0, 0, 0), WholePreset(1, 0, 1)};
  const Imported r = ImportFont(font);
  ASSERT_TRUE(r.ok) << r.error;
  auto rms = [&](int program) {
    const Region g = ProgramRegions(r.bank, program).at(0);
    double sum = 0;
    for (uint32_t i = 100; i + 100 <= g.loopEnd; ++i)
      sum += std::pow(At(r.bank, g, i), 2);
    return std::sqrt(sum / (g.loopEnd - 199));
  };
  EXPECT_NEAR(20 * std::log10(rms(0) / rms(1)), 0.0, 0.5);
  EXPECT_TRUE(CheckBankImage(r.bank).empty());
}

TEST(ImportConvert, StereoPairMixesBothSidesIntoOneMonoRegion) {
  TestFont font;
  TestSample left, right;
  left.name = "left";
  left.type = 4;
  left.link = 1;
  left.data.assign(400, 0);
  left.data[100] = 16000;
  right.name = "right";
  right.type = 2;
  right.link = 0;
  right.data.assign(400, 0);
  right.data[200] = 16000;
  font.samples = {left, right};
  font.instruments = {{"stereo", {{{Gen(17, -500), SampleId(0)}}, {{Gen(17, 500), SampleId(1)}}}}};
  font.presets = {WholePreset(0, 0, 0)};
  const Imported r = ImportFont(font);
  ASSERT_TRUE(r.ok) << r.error;
  const std::vector<Region> regions = ProgramRegions(r.bank, 0);
  ASSERT_EQ(regions.size(), 1u);
  const Region& g = regions[0];
  EXPECT_NE(At(r.bank, g, 100), 0);
  EXPECT_EQ(At(r.bank, g, 100), At(r.bank, g, 200));
  for (uint32_t i = 0; i <= g.loopEnd + 1; ++i) {
    if (i != 100 && i != 200) {
      EXPECT_EQ(At(r.bank, g, i), 0) << i;
    }
  }
  EXPECT_EQ(r.summary.storedSounds, 1);
}

TEST(ImportConvert, EachPresetIsToldWhatTheBankCannotHoldOfItWithATotal) {
  TestFont font;
  TestSample mono, left, right;
  mono.data = Sine(400, 40);
  left.type = 4;
  left.link = 2;
  left.data = Sine(400, 40);
  right.type = 2;
  right.link = 1;
  right.data = Sine(400, 40);
  font.samples = {mono, left, right};
  TestZone filtered{{Gen(8, 6000), SampleId(0)}};  // a low-pass at 6000 cents, about 2.6 kHz
  filtered.modulators = 3;
  font.instruments = {
      // The 64-127 layer sounds at velocity 100; 0-63 and 0-50 are two other layers.
      {"layers",
       {{{VelRange(0, 63), SampleId(0)}},
        {{VelRange(64, 127), SampleId(0)}},
        {{KeyRange(0, 60), VelRange(0, 50), SampleId(0)}}}},
      {"stereo", {{{SampleId(1)}}, {{SampleId(2)}}}},
      {"filtered", {filtered}},
      {"resonant", {{{Gen(9, 100), SampleId(0)}}}},
      {"plain", {{{SampleId(0)}}}}};
  TestPreset withModulators = WholePreset(2, 0, 2);
  withModulators.zones[0].modulators = 2;
  font.presets = {WholePreset(0, 0, 0),  WholePreset(1, 0, 1), withModulators,
                  WholePreset(3, 0, 3),  WholePreset(4, 0, 4), WholePreset(0, 5, 4),
                  WholePreset(0, 128, 4)};
  const Imported r = ImportFont(font);
  ASSERT_TRUE(r.ok) << r.error;
  std::vector<std::string> lines;
  for (const std::string& w : r.summary.warnings) {
    if (w.find(" loses ") != std::string::npos || w.starts_with("left out") ||
        w.starts_with("in all"))
      lines.push_back(w);
  }
  const std::vector<std::string> expected = {
      "preset 0:0 \"preset 0:0\" loses 2 velocity layers",
      "preset 0:1 \"preset 0:1\" loses 2 zones of stereo samples mixed to mono",
      "preset 0:2 \"preset 0:2\" loses the filter of 1 zone, 5 modulators",
      "preset 0:3 \"preset 0:3\" loses the filter of 1 zone",
      "left out: 1 preset of other banks or repeated (5:0)",
      "in all: 4 presets lose 2 velocity layers, 2 zones of stereo samples mixed to mono, the "
      "filter of 2 zones, 5 modulators; 1 preset of other banks left out",
  };
  EXPECT_EQ(lines, expected);
}

TEST(ImportConvert, ShortLoopsAreUnrolledAndJoinSeamlessly) {
  TestFont font;
  TestSample s;
  s.data = Sine(200, 10);  // a loop of one 10-sample period, from the very first point
  s.loopStart = 0;
  s.loopEnd = 10;
  font.samples = {s};
  font.instruments = {{"buzz", {{{Looping(), SampleId(0)}}}}};
  font.presets = {WholePreset(0, 0, 0)};
  const Imported r = ImportFont(font);
  ASSERT_TRUE(r.ok) << r.error;
  const Region g = ProgramRegions(r.bank, 0).at(0);
  const uint32_t length = g.loopEnd - g.loopStart + 1;
  EXPECT_GE(length, kMinLoopSamples);
  EXPECT_EQ(length % 10, 0u);
  for (uint32_t i = g.loopStart; i + 10 <= g.loopEnd; ++i)
    EXPECT_EQ(At(r.bank, g, i), At(r.bank, g, i + 10)) << i;
  // After a wrap the renderer interpolates from the sample before loopStart: the loop's last.
  ASSERT_GE(g.sampleStart + g.loopStart, 1u);
  EXPECT_EQ(At(r.bank, g, g.loopStart - 1), At(r.bank, g, g.loopEnd));
  EXPECT_EQ(At(r.bank, g, g.loopEnd + 1), At(r.bank, g, g.loopStart));
}

TEST(ImportConvert, AttenuationAndOneShotHalvingAreBakedIntoTheSamples) {
  TestFont font;
  font.samples = {LoopedSine(22050, 2000, 20, 60)};
  font.instruments = {{"loud", {{{Looping(), SampleId(0)}}}},
                      {"one-shot", {{{SampleId(0)}}}},
                      {"quieter", {{{Gen(48, 100), Looping(), SampleId(0)}}}}};
  font.presets = {WholePreset(0, 0, 0), WholePreset(1, 0, 1), WholePreset(2, 0, 2)};
  const Imported r = ImportFont(font);
  ASSERT_TRUE(r.ok) << r.error;
  auto peak = [&](int program) {
    const Region g = ProgramRegions(r.bank, program).at(0);
    int best = 0;
    for (uint32_t i = g.loopStart; i <= g.loopEnd; ++i)
      best = std::max(best, std::abs(At(r.bank, g, i)));
    return static_cast<double>(best);
  };
  const double loud = peak(0);
  // The loudest sound is normalised to just below full scale.
  EXPECT_GT(loud, 30000);
  // A looped voice plays at half gain at 0 dB, so the one-shot is stored at half amplitude.
  EXPECT_NEAR(peak(1) / loud, 0.5, 0.005);
  // 100 cB of attenuation with the EMU factor 0.4: 4 dB.
  EXPECT_NEAR(peak(2) / loud, std::pow(10.0, -4.0 / 20), 0.005);
}

}  // namespace
