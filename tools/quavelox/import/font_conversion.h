// Turns the presets of a checked SoundFont into a bank image: programs 0-127 from bank 0, the
// drum kit from bank 128 preset 0, one region per key range of the layer that sounds at
// velocity 100, samples mixed to mono, resampled to 22050 Hz, loops kept (and unrolled to at
// least 64 samples), attenuation and a bank-wide loudness normalisation baked in. A font whose
// sounds overflow the sample memory is fitted into it (fit_grade.h, memory_fit.h).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "banks/bank_check.h"
#include "banks/bank_image.h"
#include "import/sf2_reader.h"
#include "import/sf2_structure.h"

// Samples the bank's sounds may take: the sample memory, but for the silent sample 0.
constexpr int64_t kSampleCapacity = int64_t{kAddressableSamples} - 1;

// What the memory fitting did to a font whose plain conversion overflows the sample memory.
struct FitReport {
  bool applied = false;
  int64_t plainSamples = 0;  // what the plain conversion needs
  int64_t share = 0;         // samples a program or drum key could keep before it was degraded
  int degradedUnits = 0;     // programs and drum keys not stored plain
  int units = 0;             // programs and drum keys with sound
  int thinnedPrograms = 0;   // programs playing fewer sounds than the font has for them
  // Stored sounds by rate against the plain conversion's, and how they were shortened.
  int atPlainRate = 0, fromThreeQuarterRate = 0, fromHalfRate = 0, belowHalfRate = 0;
  int fadedOneShots = 0, silentTailsCut = 0, replacedLoops = 0;
  std::vector<int> unitsAtGrade;  // per grade of the fitting ladder
};

struct ImportSummary {
  int programs = 0;  // programs 0-127 with sound
  int melodicRegions = 0;
  int drumKeys = 0;
  int storedSounds = 0;  // distinct resampled sounds in the sample file
  double normalisationDb = 0;
  double rateCap = 0;  // the most a sound was stored above the plain conversion's rate
  FitReport fit;
  // One line each: skipped presets, zones and keys, and sounds degraded to fit the memory.
  std::vector<std::string> warnings;
};

// `file` is the whole SoundFont, `structure` its checked layout and `presets` what libgig read.
// Fails when nothing can be written at all (no preset imported, or a bank that breaks the
// engine's ranges), and when the sounds can't be fitted into `capacity` samples even at the
// fitting's last grade (the error names the programs and drum keys that did not fit); a preset
// that can't be represented is left out with a warning.
bool ConvertSoundFont(const uint8_t* file, const Sf2Structure& structure,
                      const std::vector<FontPreset>& presets, BankImage* bank,
                      ImportSummary* summary, std::string* error,
                      int64_t capacity = kSampleCapacity);
