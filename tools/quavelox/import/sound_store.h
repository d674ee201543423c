// Sound storage for the importer: the plan of one stored sound (a zone's sample mixed with its
// stereo partner, the rate conversion, the loop layout, the gain, and any shortening the
// memory fitting asked for), its conversion into mono samples, and the store of a bank's
// sounds: each distinct plan stored once, inside the sample memory, and the whole normalised at
// the end.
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

constexpr int64_t kNoSampleLimit = INT64_MAX;

class SoundAnalyser;

// How far the memory fitting lets a sound be shortened, in source samples from its start.
struct SoundLimits {
  int64_t audible = kNoSampleLimit;    // a one-shot is silent past this: cut, no fade needed
  int64_t oneShot = kNoSampleLimit;    // a longer one-shot is cut here and faded out
  int64_t loopStart = kNoSampleLimit;  // a later loop is replaced by one starting here
  int64_t loop = kNoSampleLimit;       // a longer loop is replaced by one at most this long
  double period = 0;  // source samples per period of the recorded pitch; 0 when unknown
  SoundAnalyser* analyser = nullptr;  // chooses a replaced loop's length; none: longest allowed
};

// A sound to store, before its samples exist.
struct SoundPlan {
  int sample = -1, partner = -1;
  int64_t start = 0, length = 0, partnerStart = 0;
  bool looped = false;
  int64_t loopStart = 0, loopEnd = 0;  // relative to start; loopEnd is exclusive
  double ratio = 1;                    // stored samples per source sample
  double gain = 1;
  // A cut one-shot fades out over its last `fade` source samples; a replaced loop's last
  // `crossfade` samples blend into those before its start, so that it wraps seamlessly.
  int64_t fade = 0, crossfade = 0;
  bool tailCut = false;  // a one-shot cut where its voice is silent (no fade)
  // Layout of a stored looped sound: the loop, `copies` times its converted length, starts at
  // loopStartOut and is followed by one guard sample.
  int64_t loopOut = 0, copies = 0, loopStartOut = 0;
  int64_t storedLength = 0;  // exact for looped sounds, an upper bound for one-shots

  auto Key() const {
    return std::tuple(sample, partner, start, length, partnerStart, looped, loopStart, loopEnd,
                      ratio, gain, fade, crossfade);
  }
};

// What the memory fitting measures in a font's samples, each measurement made once and
// remembered: a replaced loop's length, chosen from the signal (of the lengths a little under
// the one allowed, the one whose end best matches the source leading into the loop's start, so
// the crossfade between them joins like phases), and how bright a zone's sound is.
class SoundAnalyser {
 public:
  // `file` is the whole SoundFont, `structure` its checked layout.
  SoundAnalyser(const uint8_t* file, const Sf2Structure& structure) : file_(file), s_(structure) {}

  // For the source of `plan` (its sample, partner and start), a loop starting at `loopStart`:
  // the best length from `shortest` to `longest`, comparing the `window` samples before each.
  int64_t BestLoopLength(const SoundPlan& plan, int64_t loopStart, int64_t shortest,
                         int64_t longest, int64_t window);

  // The RMS frequency of the first second of zone `z`'s sample, in Hz of the recording: where
  // the weight of its spectrum lies.
  double RmsFrequency(const FontZone& z);

 private:
  const uint8_t* file_;
  const Sf2Structure& s_;
  std::map<std::tuple<int, int, int64_t, int64_t, int64_t, int64_t, int64_t, int64_t>, int64_t>
      loops_;
  std::map<std::tuple<int, int64_t, int64_t>, double> brightness_;
};

// The plan for zone `z` (with the other side of its stereo sample, or nullptr) converted at
// about `nominalRatio`: a loop is converted at the nearby ratio that makes it a whole number of
// samples, so it stays seamless. A loop past `limits` is replaced by a crossfaded one inside
// them, starting no later, its length chosen by the limits' analyser; a one-shot past them is
// cut, and faded out unless its voice is silent there.
SoundPlan PlanSound(const FontZone& z, const FontZone* partner, double nominalRatio,
                    const SoundLimits& limits = SoundLimits());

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
  // with the reason in `*problem` when they don't fit the sample memory (none is stored), or
  // when the converter fails on one (those before it stay).
  bool StoreAll(const std::vector<SoundPlan>& plans, std::vector<StoredSound>* out,
                std::string* problem);

  int storedSounds() const { return static_cast<int>(stored_.size()); }

  // The bank's samples: every stored sound, scaled so that the loudest sample reaches the
  // peak target. Returns that scale in dB relative to full scale.
  double Normalise(std::vector<int16_t>* samples) const;

 private:
  const uint8_t* file_;
  const Sf2Structure& s_;
  std::vector<float> store_{0.0f};  // sample 0 stays silent: no region starts there
  std::map<decltype(SoundPlan().Key()), StoredSound> stored_;
};
