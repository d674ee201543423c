// Pitch fitting for the importer: the ratio each sound is stored at and the root key and fine
// tune each key plays it with, so that every key lands inside the engine's pitch tables. Sounds
// played below their root keep the source's upper band by being stored at a higher rate, at
// most the rate cap times the plain conversion's; under a fitting grade, sounds are stored no
// higher than their lowest pitch needs and shortened as far as the grade allows.
#pragma once

#include <array>

#include "import/fit_grade.h"
#include "import/key_map.h"
#include "import/sf2_reader.h"
#include "import/sf2_structure.h"
#include "import/sound_store.h"

// The root key and fine tune one key of a melodic preset plays its sound with.
struct KeyPlan {
  int pair = -1;  // the sound: an index into KeySounds::pairs
  int rootKey = 0, fineTune = 0;
  bool valid = false;  // inside the pitch tables, its sound's ratio inside the resampler's
};
using KeyPlans = std::array<KeyPlan, 128>;

class PitchFitter {
 public:
  // `analyser` chooses the lengths of replaced loops and keeps the band of bright sounds;
  // without one loops are as long as allowed and every sound takes the grade's rate factor.
  PitchFitter(const Sf2Structure& s, const FitGrade& grade, SoundAnalyser* analyser = nullptr)
      : s_(s), grade_(grade), analyser_(analyser) {}

  // Sound `pair` of `keys` (zones of `p`), stored at its ideal ratio for the lowest key it
  // serves, or failing that at the first octave shift of the plain ratio under which every key
  // it serves fits the pitch tables (a sound tuned far from its keys is stored an octave or
  // more higher or lower). When none fits it stays at the ideal ratio and its faulty keys are
  // marked invalid. Fills the plans of the keys the sound serves.
  SoundPlan FitMelodicSound(const KeySounds& keys, int pair, const FontPreset& p,
                            KeyPlans* plans) const;

  // Drum notes ignore fine tune: the ratio is set so that whole semitones give the pitch of
  // drum key `key`, shifted by octaves when the key distance leaves the table. False when no
  // shift fits.
  bool FitDrumSound(const FontZone& z, const FontZone* partner, int key, SoundPlan* plan,
                    int* rootKey) const;

 private:
  // Stored samples per source sample for a plain conversion to the output rate.
  double BaseRatio(const FontZone& z) const;
  // The ratio fallbacks start from: the plain one, lowered by the grade's rate factor as far
  // as the sound's band allows.
  double PlainRatio(const FontZone& z) const;
  // The pitch, in cents above the sample's recorded pitch, at which zone `z` plays `key`.
  double PitchCents(const FontZone& z, int key) const;
  double IdealRatio(const FontZone& z, double cents) const;
  // How far the grade lets zone `z`'s sound be shortened when its highest note plays
  // `highestCents` above the recorded pitch.
  SoundLimits Limits(const FontZone& z, double highestCents, bool forDrum) const;
  // Sound `pair` stored at `ratio`, and the plans of its keys; true when they all fit.
  bool PlanAt(const KeySounds& keys, int pair, const FontZone& z, const FontZone* partner,
              double ratio, const SoundLimits& limits, SoundPlan* sound, KeyPlans* plans) const;

  const Sf2Structure& s_;
  FitGrade grade_;
  SoundAnalyser* analyser_;
};

// Keys above the pitch tables' reach at the top of a preset's range are dropped: the highest
// key kept, in `*highest`. False when a key anywhere else can't be played, which makes the
// preset unrepresentable.
bool KeepPlayableKeys(const KeySounds& keys, const KeyPlans& plans, int* highest);
