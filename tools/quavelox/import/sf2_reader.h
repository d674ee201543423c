// Reads a checked SoundFont 2 file through libgig into plain preset records: for each preset,
// its zones as heard (instrument zone seen through its preset zone), with key and velocity
// ranges, sample, tuning, attenuation and the volume envelope resolved.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "import/sf2_structure.h"

struct FontZone {
  int keyLow = 0, keyHigh = 127;  // intersection of the preset and instrument zone ranges
  int velLow = 0, velHigh = 127;
  int sample = -1;        // index into Sf2Structure::samples; -1 for a sample the file lacks
  int rootKey = 60;       // key at which the sample sounds at its recorded pitch
  int tuneCents = 0;      // coarse and fine tune of both levels
  int scaleTuning = 100;  // cents per key
  int attenuationCb = 0;  // initial attenuation, centibels, 0..1440
  bool looped = false;    // sample modes 1 or 3
  // Sample points of the smpl chunk with address offsets applied; ends are exclusive. Signed
  // and wide, so offsets that run outside the sample are seen rather than wrapped.
  int64_t start = 0, end = 0, loopStart = 0, loopEnd = 0;
  double attackSeconds = 0, holdSeconds = 0, decaySeconds = 0, releaseSeconds = 0;
  int sustainCb = 0;       // attenuation of the sustain level, centibels
  std::string instrument;  // instrument name, for messages
  // What the bank has no place for: a low-pass filter set below its open 13,500 cents or with
  // resonance, and modulator records of the zone and its global zones.
  bool filtered = false;
  int modulators = 0;
};

struct FontPreset {
  std::string name;
  int bank = 0, program = 0;
  std::vector<FontZone> zones;
};

// Reads every preset of the file at `path`, which CheckSf2Structure accepted as `structure`.
// libgig's own refusals (an invalid loop, for one) come back as false with `error` set.
bool ReadSoundFontPresets(const std::string& path, const Sf2Structure& structure,
                          std::vector<FontPreset>* presets, std::string* error);
