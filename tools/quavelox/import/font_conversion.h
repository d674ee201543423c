// Turns the presets of a checked SoundFont into a bank image: programs 0-127 from bank 0, the
// drum kit from bank 128 preset 0, one region per key range of the layer that sounds at
// velocity 100, samples mixed to mono, resampled to 22050 Hz, loops kept (and unrolled to at
// least 64 samples), attenuation and a bank-wide loudness normalisation baked in.
#pragma once

#include <string>
#include <vector>

#include "banks/bank_image.h"
#include "import/sf2_reader.h"
#include "import/sf2_structure.h"

struct ImportSummary {
  int programs = 0;  // programs 0-127 with sound
  int melodicRegions = 0;
  int drumKeys = 0;
  int storedSounds = 0;  // distinct resampled sounds in the sample file
  double normalisationDb = 0;
  double rateCap = 0;       // the most a sound was stored above the plain conversion's rate
  bool memoryFull = false;  // some preset did not fit the sample memory even so
  std::vector<std::string> warnings;  // one line each: skipped presets and zones
};

// `file` is the whole SoundFont, `structure` its checked layout and `presets` what libgig read.
// Fails only when nothing can be written at all (no preset imported, or a bank that breaks the
// engine's ranges); a preset that can't be represented is left out with a warning.
bool ConvertSoundFont(const uint8_t* file, const Sf2Structure& structure,
                      const std::vector<FontPreset>& presets, BankImage* bank,
                      ImportSummary* summary, std::string* error);
