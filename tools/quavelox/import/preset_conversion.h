// One preset at a time into a bank image, at one rate cap: a melodic program becomes a run of
// regions (one per run of keys that share a sound and tuning), the drum kit a region per key,
// and their sounds go into one SoundStore that becomes the bank's samples at the end.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "banks/bank_image.h"
#include "import/font_conversion.h"
#include "import/pitch_fit.h"
#include "import/sf2_reader.h"
#include "import/sf2_structure.h"
#include "import/sound_store.h"

class PresetConverter {
 public:
  // `file` is the whole SoundFont and `structure` its checked layout; regions go into `*bank`,
  // counts and warnings into `*summary`.
  PresetConverter(const uint8_t* file, const Sf2Structure& structure, double rateCap,
                  BankImage* bank, ImportSummary* summary);

  // A preset that can't be represented is left out with a warning.
  void ConvertProgram(const FontPreset& p, int program);
  void ConvertDrums(const FontPreset& p);

  // The stored sounds, normalised, become the bank's samples.
  void Finish();

 private:
  void Warn(const std::string& line) { summary_->warnings.push_back(line); }
  // Stores the sounds `p` needs; false, with a warning, when it is left out.
  bool Store(const FontPreset& p, const std::vector<SoundPlan>& plans,
             std::vector<StoredSound>* stored);

  const uint8_t* file_;
  const Sf2Structure& s_;
  PitchFitter fitter_;
  SoundStore store_;
  BankImage* bank_;
  ImportSummary* summary_;
};
