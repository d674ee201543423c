// Presets into a bank image in two steps. Planning: a melodic program becomes a run of regions
// (one per run of keys that share a sound and tuning) and each drum key a region, planned at a
// fitting grade before any sample is converted, so the memory fitting can weigh grades by what
// they store. Building: the chosen plans' sounds go into one SoundStore, which becomes the
// bank's samples at the end, and their regions into the bank.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "banks/bank_image.h"
#include "import/fit_grade.h"
#include "import/font_conversion.h"
#include "import/key_map.h"
#include "import/pitch_fit.h"
#include "import/sf2_reader.h"
#include "import/sf2_structure.h"
#include "import/sound_store.h"

// One program or one drum key planned at one grade.
struct UnitPlan {
  bool playable = false;          // false: it is left out, and `warnings` say why
  std::vector<SoundPlan> sounds;  // each sound it stores once, in the order they are stored
  std::vector<std::string> warnings;
  // A program: its keys' sounds (after thinning), their tuning, the highest key kept, the index
  // into `sounds` of each pair, and how many sounds the key map had before thinning.
  KeySounds keys;
  KeyPlans plans{};
  int highest = -1;
  std::vector<int> soundOfPair;
  int unthinnedSounds = 0;
  // A drum key: the zone heard and the root key it plays with.
  int zone = -1;
  int rootKey = 0;
};

// The sum of the stored lengths of the distinct sounds of `plans`.
int64_t DistinctStoredSamples(const std::vector<const UnitPlan*>& plans);

// The planners share `analyser`, which remembers its searches across grades.
class ProgramPlanner {
 public:
  // Warnings about `p`'s zones go into `*warnings` once, here.
  ProgramPlanner(const uint8_t* file, const Sf2Structure& structure, const FontPreset& p,
                 SoundAnalyser* analyser, std::vector<std::string>* warnings);
  UnitPlan Plan(const FitGrade& grade) const;
  const FontPreset& preset() const { return p_; }

 private:
  const Sf2Structure& s_;
  const FontPreset& p_;
  SoundAnalyser* analyser_;
  KeySounds keys_;
};

class DrumPlanner {
 public:
  // Warnings about `p`'s zones go into `*warnings` once, here.
  DrumPlanner(const uint8_t* file, const Sf2Structure& structure, const FontPreset& p,
              SoundAnalyser* analyser, std::vector<std::string>* warnings);
  // The keys some zone sounds, ascending.
  const std::vector<int>& keys() const { return keys_; }
  UnitPlan Plan(int key, const FitGrade& grade) const;
  const FontPreset& preset() const { return p_; }

 private:
  const Sf2Structure& s_;
  const FontPreset& p_;
  SoundAnalyser* analyser_;
  std::vector<int> keys_;
  ZonePair pairOfKey_[kDrumMapEntries];
};

class BankBuilder {
 public:
  // `file` is the whole SoundFont and `structure` its checked layout; regions go into `*bank`,
  // counts and warnings into `*summary`.
  BankBuilder(const uint8_t* file, const Sf2Structure& structure, BankImage* bank,
              ImportSummary* summary);

  // Stores a planned unit's sounds and writes its regions; a unit that isn't playable only
  // adds its warnings.
  void AddProgram(const FontPreset& p, int program, const UnitPlan& plan);
  void AddDrumKey(const FontPreset& p, int key, const UnitPlan& plan);

  // The stored sounds, normalised, become the bank's samples.
  void Finish();

 private:
  void Warn(const std::string& line) { summary_->warnings.push_back(line); }
  // Stores the sounds of a unit of `p`; false, with a warning, when it is left out.
  bool Store(const FontPreset& p, const UnitPlan& plan, std::vector<StoredSound>* stored);

  SoundStore store_;
  BankImage* bank_;
  ImportSummary* summary_;
};
