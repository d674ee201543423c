// Key mapping for the importer: which zones of a preset can be converted, which of the zones
// sounding a key is heard (its main layer) together with its stereo partner, the sound of
// every key of a melodic preset, holes between key ranges filled from the nearer neighbour,
// and the same keys played by fewer sounds when the sample memory is short.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "import/sf2_reader.h"
#include "import/sf2_structure.h"

// The velocity whose layer the bank keeps.
constexpr int kImportVelocity = 100;

// How warnings name a preset: preset 0:12 "Marimba".
std::string PresetLabel(const FontPreset& p);

// The zones of `p` that sound at the import velocity and can be converted; a warning in
// `*warnings` for each that sounds but can't.
std::vector<int> UsableZones(const FontPreset& p, const Sf2Structure& s,
                             std::vector<std::string>* warnings);

// The sound of a key: the zone heard, and the zone playing the other side of its stereo sample
// (-1 for none).
struct ZonePair {
  int zone = -1;
  int partner = -1;
  bool operator==(const ZonePair&) const = default;
};

// Of the zones sounding a key, the one heard most: RMS of its sample times its attenuation and
// its decay half a second in. The engine plays one region per key, so a layered sound keeps
// its main layer. One picker per preset: it measures each zone once.
class LayerPicker {
 public:
  LayerPicker(const uint8_t* file, const Sf2Structure& s, const FontPreset& p);

  // The main layer of the `usable` zones that sound `key`, with its partner among them; zone
  // -1 when none sounds the key.
  ZonePair SoundOfKey(const std::vector<int>& usable, int key);

 private:
  double ZoneLevel(const FontZone& zone) const;

  const uint8_t* file_;
  const Sf2Structure& s_;
  const FontPreset& p_;
  std::vector<double> zoneLevel_;  // -1 until measured
};

// The sounds of a melodic preset's keys.
struct KeySounds {
  std::vector<ZonePair> pairs;  // each distinct sound, in the order of the lowest key it plays
  int pairOfKey[128];           // index into pairs; -1 below `lowest` and above `highest`
  int lowest = 128, highest = -1;

  bool empty() const { return lowest > highest; }
};

// Every key from the lowest to the highest that a usable zone sounds gets a sound: a hole
// between key ranges goes to the nearer neighbour (the lower one on a tie).
KeySounds MapKeys(const std::vector<int>& usable, LayerPicker* layers);

// At most `maxSounds` of the sounds of `keys`, spread evenly over them in key order; each key
// whose sound is dropped plays the kept sound whose keys lie nearest (the lower on a tie), so
// it is shifted as little as possible. The same key range; `keys` itself when it has no more.
KeySounds ThinKeySounds(const KeySounds& keys, int maxSounds);
