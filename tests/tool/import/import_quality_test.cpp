// The default bank as a host hears it: the engine on the virtual device plays one second of
// middle C on every General MIDI program and one hit of each drum key 35-81. Every sound must
// be audible, and a pitched program's fundamental must lie within 10 cents of middle C or an
// octave of it. Also: the engine finds the build tree's bank beside its module.
#include <gtest/gtest.h>

#include <dlfcn.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "banks/bank_check.h"
#include "banks/bank_files.h"
#include "banks/gm_names.h"
#include "platform/files.h"
#include "platform/virtual.h"
#include "support/temp_dir.h"
#include "tool/import/import_audio_measure.h"
#include "tool/import/import_engine_render.h"
#include "units.h"

namespace {

const std::string kBankDir = QUAVELOX_DEFAULT_BANK_DIR;
constexpr double kMiddleC = 261.6255653;
constexpr int kDrumChannel = 9;
// An RMS level over the note this far above silence is plainly audible (FluidSynth renders the
// quietest of these notes from the same font at -62 dB).
constexpr double kAudibleDb = -60.0;

bool HaveDefaultBank() {
  return std::filesystem::exists(kBankDir + "/" + kTableFileName) &&
         std::filesystem::exists(kBankDir + "/" + kWaveFileName);
}

// The engine on the virtual platform with the default bank loaded.
class DefaultBankEngine : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!HaveDefaultBank()) GTEST_SKIP() << "no default bank in " << kBankDir;
    notes_.emplace(kBankDir);
    ASSERT_TRUE(notes_->loaded()) << notes_->error();
  }

  std::vector<double> RenderNote(uint8_t channel, uint8_t program, uint8_t key, double seconds) {
    return notes_->RenderNote(channel, program, key, seconds);
  }

  std::optional<NoteRenderer> notes_;
};

// Programs whose sound has no definite pitch (percussive and sound effects, 112-127), and
// programs whose pitch is not that of middle C in the font itself: FluidSynth playing the same
// font measures within a few cents of the same value (bench/import_loudness.sh) for the bells
// and mallets with inharmonic partials (8 Celesta, 9 Glockenspiel, 14 Tubular Bells, 98 FX 3),
// the detuned accordions (21, 23: -18 and -24 cents), and the sounds with no steady period
// (55 Orchestra Hit, 77 Shakuhachi, 78 Whistle). 50 SynthStrings 1 and 52 Choir Aahs layer
// copies detuned against each other; the engine plays one layer, FluidSynth their blend.
bool Unpitched(int program) {
  constexpr int kNotMiddleC[] = {8, 9, 14, 21, 23, 50, 52, 55, 77, 78, 98};
  return program >= 112 || std::find(std::begin(kNotMiddleC), std::end(kNotMiddleC), program) !=
                               std::end(kNotMiddleC);
}

TEST_F(DefaultBankEngine, EveryProgramIsAudibleAndInTuneOnMiddleC) {
  double lowest = 1e9, highest = -1e9;
  int lowestProgram = 0, highestProgram = 0, partialInTune = 0;
  for (int p = 0; p < 128; ++p) {
    SCOPED_TRACE(std::to_string(p) + " " + GeneralMidiProgramName(p));
    const std::vector<double> note = RenderNote(0, static_cast<uint8_t>(p), 60, 1.0);
    const double rms = RmsDb(note);
    EXPECT_GT(rms, kAudibleDb);
    if (rms < lowest) lowest = rms, lowestProgram = p;
    if (rms > highest) highest = rms, highestProgram = p;
    if (Unpitched(p)) continue;
    // The strongest partial is often the second or third harmonic; the fundamental is the pitch.
    const double f0 = Fundamental(note, kOutputRate);
    EXPECT_LE(std::fabs(CentsFromAnOctaveOf(f0, kMiddleC)), 10.0) << f0 << " Hz";
    partialInTune +=
        std::fabs(CentsFromAnOctaveOf(StrongestPartial(note, kOutputRate), kMiddleC)) <= 10;
  }
  std::printf(
      "programs on middle C, velocity 100: RMS %.1f dB (%d %s) .. %.1f dB (%d %s); "
      "strongest partial within 10 cents of an octave of middle C: %d of 101\n",
      lowest, lowestProgram, GeneralMidiProgramName(lowestProgram), highest, highestProgram,
      GeneralMidiProgramName(highestProgram), partialInTune);
}

TEST_F(DefaultBankEngine, EveryGeneralMidiDrumKeyIsAudible) {
  double lowest = 1e9, highest = -1e9;
  for (int key = 35; key <= 81; ++key) {
    SCOPED_TRACE(std::to_string(key) + " " + GeneralMidiDrumName(key));
    const std::vector<double> hit = RenderNote(kDrumChannel, 0, static_cast<uint8_t>(key), 0.5);
    const double rms = RmsDb(hit);
    EXPECT_GT(rms, kAudibleDb);
    lowest = std::min(lowest, rms);
    highest = std::max(highest, rms);
  }
  std::printf("drum keys 35-81, velocity 100, first 0.5 s: RMS %.1f .. %.1f dB\n", lowest, highest);
}

TEST(DefaultBank, HoldsEveryProgramAndDrumKeyWithinTheEnginesRanges) {
  if (!HaveDefaultBank()) GTEST_SKIP() << "no default bank in " << kBankDir;
  std::vector<uint8_t> table, wave;
  std::string error;
  ASSERT_TRUE(ReadWholeFile(kBankDir + "/" + kTableFileName, 1 << 30, &table, &error)) << error;
  ASSERT_TRUE(ReadWholeFile(kBankDir + "/" + kWaveFileName, 1 << 30, &wave, &error)) << error;
  BankImage bank;
  ASSERT_TRUE(DecodeBankFiles(table, wave, &bank, &error)) << error;
  const std::vector<std::string> faults = CheckBankImage(bank);
  EXPECT_TRUE(faults.empty()) << faults.front();
  for (int p = 0; p < 128; ++p)
    EXPECT_GE(bank.programMap[p], 0) << p;
  for (int key = 35; key <= 81; ++key)
    EXPECT_GE(bank.drumMap[key], 0) << key;
}

// The build puts the bank in build/share/quavelox/bank; this test runs from build/bin and the
// library lives in build/lib: both find it through the search for bare names, from anywhere.
TEST(DefaultBank, FoundBesideTheProgramAndBesideTheLibrary) {
  if (!HaveDefaultBank()) GTEST_SKIP() << "no default bank in " << kBankDir;
  TempDir elsewhere;
  ScopedWorkingDirectory cwd(elsewhere.path());
  SetBankDirectory(nullptr);
  SetDefaultBankDirectory(nullptr);
  ChooseBankDirectory(kTableFileName);
  uint64_t found = 0;
  ASSERT_TRUE(BankFileSize(kTableFileName, &found));
  EXPECT_EQ(found, std::filesystem::file_size(kBankDir + "/" + kTableFileName));

  void* library = dlopen(QUAVELOX_LIBRARY_PATH, RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(library, nullptr) << dlerror();
  auto load = reinterpret_cast<int32_t (*)()>(dlsym(library, "LoadDls"));
  auto unload = reinterpret_cast<void (*)()>(dlsym(library, "UnloadDls"));
  ASSERT_TRUE(load && unload);
  EXPECT_EQ(load(), 1);
  unload();
  dlclose(library);
}

}  // namespace
