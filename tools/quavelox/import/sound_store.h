// Sound storage for the importer: the plan of one stored sound (a zone's sample mixed with its
// stereo partner, the rate conversion, the loop layout and the gain), its conversion into mono
// samples, and the store of a bank's sounds: each distinct plan stored once, inside the sample
// memory, and the whole normalised at the end.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <tuple>
#include <vector>

#include "import/sf2_reader.h"
#include "import/sf2_structure.h"

// The gain of a zone's initial attenuation as the font's voicing meant it.
double AttenuationGain(const FontZone& z);

// A sound to store, before its samples exist.
struct SoundPlan {
  int sample = -1, partner = -1;
  int64_t start = 0, length = 0, partnerStart = 0;
  bool looped = false;
  int64_t loopStart = 0, loopEnd = 0;  // relative to start; loopEnd is exclusive
  double ratio = 1;                    // stored samples per source sample
  double gain = 1;
  // Layout of a stored looped sound: the loop, `copies` times its converted length, starts at
  // loopStartOut and is followed by one guard sample.
  int64_t loopOut = 0, copies = 0, loopStartOut = 0;
  int64_t storedLength = 0;  // exact for looped sounds, an upper bound for one-shots

  auto Key() const {
    return std::tuple(sample, partner, start, length, partnerStart, looped, loopStart, loopEnd,
                      ratio, gain);
  }
};

// The plan for zone `z` (with the other side of its stereo sample, or nullptr) converted at
// about `nominalRatio`: a loop is converted at the nearby ratio that makes it a whole number of
// samples, so it stays seamless.
SoundPlan PlanSound(const FontZone& z, const FontZone* partner, double nominalRatio);

// Where a stored sound landed in the sample file, loop bounds relative to `offset`.
struct StoredSound {
  uint32_t offset = 0;
  uint32_t loopStart = 0, loopEnd = 0;  // loopEnd inclusive: the last sample of loop or sound
};

class SoundStore {
 public:
  // `file` is the whole SoundFont, `structure` its checked layout.
  SoundStore(const uint8_t* file, const Sf2Structure& structure);

  // Stores each of `plans` not stored yet, and gives where each of them lies, in order. False
  // with the reason in `*problem` when they don't fit the sample memory (none is stored, and
  // memoryFull() turns true), or when the converter fails on one (those before it stay).
  bool StoreAll(const std::vector<SoundPlan>& plans, std::vector<StoredSound>* out,
                std::string* problem);

  bool memoryFull() const { return memoryFull_; }
  int storedSounds() const { return static_cast<int>(stored_.size()); }

  // The bank's samples: every stored sound, scaled so that the loudest sample reaches the
  // peak target. Returns that scale in dB relative to full scale.
  double Normalise(std::vector<int16_t>* samples) const;

 private:
  const uint8_t* file_;
  const Sf2Structure& s_;
  std::vector<float> store_{0.0f};  // sample 0 stays silent: no region starts there
  std::map<decltype(SoundPlan().Key()), StoredSound> stored_;
  bool memoryFull_ = false;
};
