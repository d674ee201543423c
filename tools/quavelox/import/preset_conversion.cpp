#include "import/preset_conversion.h"

#include <algorithm>

#include "import/envelope_conversion.h"
#include "import/key_map.h"

namespace {

bool SameButKeyHigh(Region a, Region b) {
  a.keyHigh = b.keyHigh = 0;
  uint8_t ra[kRegionBytes], rb[kRegionBytes];
  EncodeRegion(a, ra);
  EncodeRegion(b, rb);
  return std::equal(ra, ra + kRegionBytes, rb);
}

VolumeEnvelope Envelope(const FontZone& z) {
  VolumeEnvelope e;
  e.attackSeconds = z.attackSeconds;
  e.holdSeconds = z.holdSeconds;
  e.decaySeconds = z.decaySeconds;
  e.sustainCb = z.sustainCb;
  e.releaseSeconds = z.releaseSeconds;
  return e;
}

Region MakeRegion(const StoredSound& sound, const FontZone& z, bool forDrum) {
  Region r{};
  r.sampleStart = sound.offset;
  r.looped = z.looped ? 1 : 0;
  r.loopStart = sound.loopStart;
  r.loopEnd = sound.loopEnd;
  ApplyEnvelope(ConvertEnvelope(Envelope(z), forDrum), &r);
  return r;
}

// The sounds the keys `lowest`..`highest` play, each once, and for each pair of `keys` the
// index of its sound among them (-1 for a pair no such key plays).
std::vector<SoundPlan> SoundsInUse(const KeySounds& keys, const KeyPlans& plans, int highest,
                                   const std::vector<SoundPlan>& fitted,
                                   std::vector<int>* soundOfPair) {
  std::vector<SoundPlan> used;
  soundOfPair->assign(keys.pairs.size(), -1);
  for (int key = keys.lowest; key <= highest; ++key) {
    int& sound = (*soundOfPair)[static_cast<size_t>(plans[key].pair)];
    if (sound < 0) {
      sound = static_cast<int>(used.size());
      used.push_back(fitted[static_cast<size_t>(plans[key].pair)]);
    }
  }
  return used;
}

}  // namespace

PresetConverter::PresetConverter(const uint8_t* file, const Sf2Structure& structure, double rateCap,
                                 BankImage* bank, ImportSummary* summary)
    : file_(file),
      s_(structure),
      fitter_(structure, rateCap),
      store_(file, structure),
      bank_(bank),
      summary_(summary) {}

bool PresetConverter::Store(const FontPreset& p, const std::vector<SoundPlan>& plans,
                            std::vector<StoredSound>* stored) {
  std::string problem;
  if (store_.StoreAll(plans, stored, &problem)) return true;
  Warn(PresetLabel(p) + " skipped: " + problem);
  return false;
}

void PresetConverter::ConvertProgram(const FontPreset& p, int program) {
  LayerPicker layers(file_, s_, p);
  const KeySounds keys = MapKeys(UsableZones(p, s_, &summary_->warnings), &layers);
  if (keys.empty()) {
    Warn(PresetLabel(p) + " skipped: no zone sounds at velocity " +
         std::to_string(kImportVelocity));
    return;
  }

  KeyPlans plans;
  std::vector<SoundPlan> fitted;
  for (size_t pair = 0; pair < keys.pairs.size(); ++pair)
    fitted.push_back(fitter_.FitMelodicSound(keys, static_cast<int>(pair), p, &plans));
  int highest;
  if (!KeepPlayableKeys(keys, plans, &highest)) {
    Warn(PresetLabel(p) + " skipped: its tuning puts keys outside the engine's pitch range");
    return;
  }
  if (highest < keys.highest)
    Warn(PresetLabel(p) + ": keys " + std::to_string(highest + 1) + "-" +
         std::to_string(keys.highest) + " dropped: beyond the engine's pitch range");

  std::vector<int> soundOfPair;
  std::vector<StoredSound> stored;
  if (!Store(p, SoundsInUse(keys, plans, highest, fitted, &soundOfPair), &stored)) return;

  const size_t first = bank_->instrumentRegions.size();
  for (int key = keys.lowest; key <= highest; ++key) {
    const KeyPlan& k = plans[key];
    const bool runEnds = key == highest || plans[key + 1].pair != k.pair ||
                         plans[key + 1].rootKey != k.rootKey ||
                         plans[key + 1].fineTune != k.fineTune;
    if (!runEnds) continue;
    const size_t pair = static_cast<size_t>(k.pair);
    Region r = MakeRegion(stored[static_cast<size_t>(soundOfPair[pair])],
                          p.zones[keys.pairs[pair].zone], false);
    r.rootKey = static_cast<uint8_t>(k.rootKey);
    r.fineTune = static_cast<int8_t>(k.fineTune);
    r.keyHigh = static_cast<uint8_t>(key);
    r.program = static_cast<uint8_t>(program);
    // Neighbouring zones often differ only in what the engine doesn't keep: one region.
    if (bank_->instrumentRegions.size() > first &&
        SameButKeyHigh(bank_->instrumentRegions.back(), r))
      bank_->instrumentRegions.back().keyHigh = r.keyHigh;
    else
      bank_->instrumentRegions.push_back(r);
  }
  bank_->programMap[program] = static_cast<int16_t>(first);
  ++summary_->programs;
  summary_->melodicRegions += static_cast<int>(bank_->instrumentRegions.size() - first);
}

void PresetConverter::ConvertDrums(const FontPreset& p) {
  LayerPicker layers(file_, s_, p);
  const std::vector<int> usable = UsableZones(p, s_, &summary_->warnings);
  for (int key = 0; key < kDrumMapEntries; ++key) {
    const ZonePair pair = layers.SoundOfKey(usable, key);
    if (pair.zone < 0) continue;
    const FontZone& z = p.zones[pair.zone];
    const FontZone* partner = pair.partner >= 0 ? &p.zones[pair.partner] : nullptr;
    SoundPlan plan;
    int rootKey;
    if (!fitter_.FitDrumSound(z, partner, key, &plan, &rootKey)) {
      Warn(PresetLabel(p) + ": drum key " + std::to_string(key) +
           " skipped: its tuning lies outside the engine's pitch range");
      continue;
    }
    std::vector<StoredSound> stored;
    if (!Store(p, {plan}, &stored)) continue;
    Region r = MakeRegion(stored[0], z, true);
    r.rootKey = static_cast<uint8_t>(rootKey);
    r.keyHigh = static_cast<uint8_t>(key);
    bank_->drumMap[key] = static_cast<int16_t>(bank_->drumRegions.size());
    bank_->drumRegions.push_back(r);
    ++summary_->drumKeys;
  }
}

void PresetConverter::Finish() {
  summary_->normalisationDb = store_.Normalise(&bank_->samples);
  summary_->storedSounds = store_.storedSounds();
  summary_->memoryFull = store_.memoryFull();
}
