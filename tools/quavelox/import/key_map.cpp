/*
 * Decides which zone, with an optional stereo partner, sounds each of the 128 keys. UsableZones
 * filters the preset's zones, and the indices it returns feed LayerPicker, which picks one layer
 * per key and remembers the levels it has measured. MapKeys runs the picker over the keyboard,
 * numbers the distinct sounds and fills holes; ThinKeySounds reduces such a map to fewer sounds.
 * The picker reads sample headers by index without checking them, so it relies on zones that
 * UsableZones has passed.
 */
#include "import/key_map.h"

#include <algorithm>
#include <cmath>

#include "banks/bank_check.h"
#include "import/sound_store.h"
#include "units.h"

namespace {

constexpr uint32_t kMinSampleRate = 1000, kMaxSampleRate = 192000;

// Returns the reason a zone can't be converted, or an empty string. The order matters: the sample
// index is checked before the header is read, and the rate before it divides.
std::string ZoneProblem(const FontZone& z, const Sf2Structure& s) {
  if (z.sample < 0 || static_cast<size_t>(z.sample) >= s.samples.size())
    return "its sample is missing";
  const Sf2SampleHeader& h = s.samples[static_cast<size_t>(z.sample)];
  if (h.sampleType & 0x8000) return "sample \"" + h.name + "\" lives in ROM";
  if (h.sampleType != kSf2MonoSample && h.sampleType != kSf2LeftSample &&
      h.sampleType != kSf2RightSample)
    return "sample \"" + h.name + "\" is of a linked type";
  if (!h.dataInside) return "sample \"" + h.name + "\" lies past the end of the sample data";
  if (h.sampleRate < kMinSampleRate || h.sampleRate > kMaxSampleRate)
    return "sample \"" + h.name + "\" has sample rate " + std::to_string(h.sampleRate);
  if (z.start == z.end) return "sample \"" + h.name + "\" has zero length";
  if (z.start < 0 || z.end > s.smplSamples || z.start > z.end)
    return "sample offsets of \"" + h.name + "\" lie outside the sample data";
  // The limit applies to the length after resampling, so the same number of source samples can
  // pass at a high rate and fail at a low one.
  const double converted = static_cast<double>(z.end - z.start) * kOutputRate / h.sampleRate;
  if (converted > kAddressableSamples / 2.0) return "sample \"" + h.name + "\" is too long";
  // The loop end is exclusive: it may equal the zone's end, but an empty loop is refused.
  if (z.looped && !(z.start <= z.loopStart && z.loopStart < z.loopEnd && z.loopEnd <= z.end))
    return "loop of \"" + h.name + "\" lies outside its sample";
  return std::string();
}

// The zone among `candidates` that plays the other side of zone `z`'s stereo sample, or -1.
int StereoPartner(const std::vector<FontZone>& zones, const std::vector<int>& candidates, int z,
                  const Sf2Structure& s) {
  const Sf2SampleHeader& h = s.samples[static_cast<size_t>(zones[z].sample)];
  if (h.sampleType != kSf2LeftSample && h.sampleType != kSf2RightSample) return -1;
  const uint16_t other = h.sampleType == kSf2LeftSample ? kSf2RightSample : kSf2LeftSample;
  for (int c : candidates) {
    // The link is followed from `z` only; the partner needn't link back.
    if (c == z || zones[c].sample != h.sampleLink) continue;
    const Sf2SampleHeader& ph = s.samples[static_cast<size_t>(zones[c].sample)];
    if (ph.sampleType == other && ph.sampleRate == h.sampleRate) return c;
  }
  return -1;
}

}  // namespace

std::string PresetLabel(const FontPreset& p) {
  return "preset " + std::to_string(p.bank) + ":" + std::to_string(p.program) + " \"" + p.name +
         "\"";
}

std::vector<int> UsableZones(const FontPreset& p, const Sf2Structure& s,
                             std::vector<std::string>* warnings) {
  std::vector<int> usable;
  for (size_t i = 0; i < p.zones.size(); ++i) {
    const FontZone& z = p.zones[i];
    if (z.velLow > kImportVelocity || z.velHigh < kImportVelocity || z.keyLow > z.keyHigh) continue;
    const std::string problem = ZoneProblem(z, s);
    if (!problem.empty()) {
      warnings->push_back(PresetLabel(p) + ": zone " + std::to_string(i) + " (instrument \"" +
                          z.instrument + "\") skipped: " + problem);
      continue;
    }
    usable.push_back(static_cast<int>(i));
  }
  return usable;
}

LayerPicker::LayerPicker(const uint8_t* file, const Sf2Structure& s, const FontPreset& p)
    : file_(file), s_(s), p_(p), zoneLevel_(p.zones.size(), -1.0) {}

ZonePair LayerPicker::SoundOfKey(const std::vector<int>& usable, int key) {
  std::vector<int> over;
  for (int z : usable)
    if (p_.zones[z].keyLow <= key && key <= p_.zones[z].keyHigh) over.push_back(z);
  if (over.empty()) return ZonePair{};
  int best = over[0];
  double bestLevel = -1;
  for (int z : over) {
    // A reference, so the measured level lands in the cache and later keys reuse it.
    double& level = zoneLevel_[static_cast<size_t>(z)];
    if (level < 0) level = ZoneLevel(p_.zones[z]);
    // A later zone must be louder by 0.01%, so near-equal layers stay with the earlier one.
    // Starting at -1 lets even a silent zone be chosen.
    if (level > bestLevel * 1.0001) {
      best = z;
      bestLevel = level;
    }
  }
  return ZonePair{best, StereoPartner(p_.zones, over, best, s_)};
}

double LayerPicker::ZoneLevel(const FontZone& zone) const {
  // Only the first 65536 samples at most are measured, which bounds the work for long recordings.
  const int64_t count = std::min<int64_t>(zone.end - zone.start, 1 << 16);
  double sum = 0;
  for (int64_t i = 0; i < count; ++i) {
    const double v = Sf2SamplePoint(file_, s_, static_cast<uint32_t>(zone.start + i));
    sum += v * v;
  }
  // Half a second into the note: a layer that fades fast matters less than one that holds.
  const double decayedDb =
      std::min(zone.sustainCb / 10.0, 100.0 * 0.5 / std::max(zone.decaySeconds, 0.001));
  // With sustainCb 200 and a decay of 1 s, the fall is min(20, 50) = 20 dB, a factor of 0.1.
  return std::sqrt(sum / static_cast<double>(std::max<int64_t>(count, 1))) * AttenuationGain(zone) *
         std::pow(10.0, -decayedDb / 20);
}

KeySounds MapKeys(const std::vector<int>& usable, LayerPicker* layers) {
  KeySounds keys;
  int* pairOfKey = keys.pairOfKey;
  for (int key = 0; key < 128; ++key) {
    pairOfKey[key] = -1;
    const ZonePair pair = layers->SoundOfKey(usable, key);
    if (pair.zone < 0) continue;
    auto it = std::find(keys.pairs.begin(), keys.pairs.end(), pair);
    // Taken before push_back, which may invalidate `it`. For a new pair this is the old size, the
    // index it is about to get.
    pairOfKey[key] = static_cast<int>(it - keys.pairs.begin());
    if (it == keys.pairs.end()) keys.pairs.push_back(pair);
  }
  // When no key sounds, these end at 128 and -1, which KeySounds::empty() reports as empty and
  // which skips the hole filling.
  int lowest = 0, highest = 127;
  while (lowest < 128 && pairOfKey[lowest] < 0)
    ++lowest;
  while (highest >= 0 && pairOfKey[highest] < 0)
    --highest;
  keys.lowest = lowest;
  keys.highest = highest;
  for (int key = lowest; key <= highest; ++key) {
    if (pairOfKey[key] >= 0) continue;
    int below = key, above = key;
    while (pairOfKey[below] < 0)
      --below;
    while (pairOfKey[above] < 0)
      ++above;
    // If keys 60 and 65 sound, 61 and 62 take the sound of 60, while 63 and 64 take that of 65.
    for (int k = key; k < above; ++k)
      pairOfKey[k] = (k - below <= above - k) ? pairOfKey[below] : pairOfKey[above];
  }
  return keys;
}

KeySounds ThinKeySounds(const KeySounds& keys, int maxSounds) {
  const int count = static_cast<int>(keys.pairs.size());
  // A limit of zero or less means no thinning.
  if (maxSounds <= 0 || count <= maxSounds) return keys;
  KeySounds thin;
  thin.lowest = keys.lowest;
  thin.highest = keys.highest;
  std::vector<int> keptFrom;
  for (int j = 0; j < maxSounds; ++j) {
    // The middle of each of `maxSounds` equal slices: 10 sounds thinned to 3 keep indices 1, 5 and
    // 8. As `count` exceeds `maxSounds`, no index repeats.
    keptFrom.push_back((2 * j + 1) * count / (2 * maxSounds));
    thin.pairs.push_back(keys.pairs[static_cast<size_t>(keptFrom.back())]);
  }
  for (int key = 0; key < 128; ++key) {
    thin.pairOfKey[key] = -1;
    if (key < keys.lowest || key > keys.highest) continue;
    int best = 0, bestDistance = 1000;
    for (int j = 0; j < maxSounds; ++j) {
      for (int other = keys.lowest; other <= keys.highest; ++other) {
        const int distance = std::abs(other - key);
        // A key whose own sound is kept finds itself at distance 0 and so keeps that sound.
        if (keys.pairOfKey[other] == keptFrom[static_cast<size_t>(j)] && distance < bestDistance) {
          best = j;
          bestDistance = distance;
        }
      }
    }
    thin.pairOfKey[key] = best;
  }
  return thin;
}
