/*
 * Turns presets into bank regions in two halves that meet in UnitPlan. The planners resolve a
 * preset's zones and their warnings once, at construction; their const Plan methods can then run
 * at grade after grade without touching the bank. BankBuilder takes the chosen plans, stores their
 * sounds in one SoundStore shared by programs and drum keys, and appends regions that point at the
 * stored positions. Finish must come after the last AddProgram or AddDrumKey, as it fills the
 * bank's samples from that store.
 */
#include "import/preset_conversion.h"

#include <algorithm>
#include <map>

#include "import/envelope_conversion.h"

namespace {

// Compares encoded bytes, so regions that differ only in something EncodeRegion doesn't write
// count as equal. Both arguments are copies, which lets keyHigh be zeroed without changing the
// caller's regions.
bool SameButKeyHigh(Region a, Region b) {
  a.keyHigh = b.keyHigh = 0;
  uint8_t ra[kRegionBytes], rb[kRegionBytes];
  EncodeRegion(a, ra);
  EncodeRegion(b, rb);
  return std::equal(ra, ra + kRegionBytes, rb);
}

Region MakeRegion(const StoredSound& sound, const FontZone& z, bool forDrum) {
  Region r{};
  r.sampleStart = sound.offset;
  r.looped = z.looped ? 1 : 0;
  r.loopStart = sound.loopStart;
  r.loopEnd = sound.loopEnd;
  ApplyEnvelope(ConvertEnvelope(ZoneEnvelope(z), forDrum), &r);
  return r;
}

// The sounds the keys `lowest`..`highest` play, each once, and for each pair of `keys` the
// index of its sound among them (-1 for a pair no such key plays).
std::vector<SoundPlan> SoundsInUse(const KeySounds& keys, const KeyPlans& plans, int highest,
                                   const std::vector<SoundPlan>& fitted,
                                   std::vector<int>* soundOfPair) {
  // Order of first use becomes the storing order. With keys playing pairs 2, 2, 0, `used` holds
  // fitted[2] then fitted[0], and soundOfPair is 0 for pair 2, 1 for pair 0 and -1 for pair 1. The
  // pair is used as an index unchecked, so every key in the range needs one.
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

int64_t DistinctStoredSamples(const std::vector<const UnitPlan*>& plans) {
  // emplace ignores a key already present, so a sound shared by several units counts once: lengths
  // of 1000 and 500, then the first sound again, give 1500.
  std::map<decltype(SoundPlan().Key()), int64_t> distinct;
  for (const UnitPlan* plan : plans)
    for (const SoundPlan& sound : plan->sounds)
      distinct.emplace(sound.Key(), sound.storedLength);
  int64_t total = 0;
  for (const auto& entry : distinct)
    total += entry.second;
  return total;
}

ProgramPlanner::ProgramPlanner(const uint8_t* file, const Sf2Structure& structure,
                               const FontPreset& p, SoundAnalyser* analyser,
                               std::vector<std::string>* warnings)
    : s_(structure), p_(p), analyser_(analyser) {
  LayerPicker layers(file, structure, p);
  keys_ = MapKeys(UsableZones(p, structure, warnings), &layers);
}

UnitPlan ProgramPlanner::Plan(const FitGrade& grade) const {
  UnitPlan u;
  if (keys_.empty()) {
    u.warnings.push_back(PresetLabel(p_) + " skipped: no zone sounds at velocity " +
                         std::to_string(kImportVelocity));
    return u;
  }
  u.unthinnedSounds = static_cast<int>(keys_.pairs.size());
  u.keys = ThinKeySounds(keys_, grade.maxSounds);
  const PitchFitter fitter(s_, grade, analyser_);
  // Pair indices from here on refer to the thinned u.keys, not keys_. Each fit also writes the
  // plans of the keys its sound serves, so all pairs must be fitted before KeepPlayableKeys looks
  // at them.
  std::vector<SoundPlan> fitted;
  for (size_t pair = 0; pair < u.keys.pairs.size(); ++pair)
    fitted.push_back(fitter.FitMelodicSound(u.keys, static_cast<int>(pair), p_, &u.plans));
  if (!KeepPlayableKeys(u.keys, u.plans, &u.highest)) {
    u.warnings.push_back(PresetLabel(p_) +
                         " skipped: its tuning puts keys outside the engine's pitch range");
    return u;
  }
  if (u.highest < u.keys.highest)
    u.warnings.push_back(PresetLabel(p_) + ": keys " + std::to_string(u.highest + 1) + "-" +
                         std::to_string(u.keys.highest) +
                         " dropped: beyond the engine's pitch range");
  // Runs once `highest` is settled, so a sound played only by dropped keys isn't stored.
  u.sounds = SoundsInUse(u.keys, u.plans, u.highest, fitted, &u.soundOfPair);
  u.playable = true;
  return u;
}

DrumPlanner::DrumPlanner(const uint8_t* file, const Sf2Structure& structure, const FontPreset& p,
                         SoundAnalyser* analyser, std::vector<std::string>* warnings)
    : s_(structure), p_(p), analyser_(analyser) {
  LayerPicker layers(file, structure, p);
  const std::vector<int> usable = UsableZones(p, structure, warnings);
  for (int key = 0; key < kDrumMapEntries; ++key) {
    pairOfKey_[key] = layers.SoundOfKey(usable, key);
    if (pairOfKey_[key].zone >= 0) keys_.push_back(key);
  }
}

UnitPlan DrumPlanner::Plan(int key, const FitGrade& grade) const {
  UnitPlan u;
  // `key` must come from keys(): a key that no zone sounds has zone -1 here, which can't index the
  // preset.
  const ZonePair& pair = pairOfKey_[key];
  const FontZone& z = p_.zones[pair.zone];
  const FontZone* partner = pair.partner >= 0 ? &p_.zones[pair.partner] : nullptr;
  SoundPlan plan;
  if (!PitchFitter(s_, grade, analyser_).FitDrumSound(z, partner, key, &plan, &u.rootKey)) {
    u.warnings.push_back(PresetLabel(p_) + ": drum key " + std::to_string(key) +
                         " skipped: its tuning lies outside the engine's pitch range");
    return u;
  }
  u.sounds = {plan};
  u.zone = pair.zone;
  u.playable = true;
  return u;
}

BankBuilder::BankBuilder(const uint8_t* file, const Sf2Structure& structure, BankImage* bank,
                         ImportSummary* summary)
    : store_(file, structure), bank_(bank), summary_(summary) {}

bool BankBuilder::Store(const FontPreset& p, const UnitPlan& plan,
                        std::vector<StoredSound>* stored) {
  std::string problem;
  if (store_.StoreAll(plan.sounds, stored, &problem)) return true;
  Warn(PresetLabel(p) + " skipped: " + problem);
  return false;
}

void BankBuilder::AddProgram(const FontPreset& p, int program, const UnitPlan& plan) {
  for (const std::string& w : plan.warnings)
    Warn(w);
  std::vector<StoredSound> stored;
  // An unplayable plan never reaches the store, and when either test fails the bank's regions, map
  // and counts stay as they were.
  if (!plan.playable || !Store(p, plan, &stored)) return;

  const KeySounds& keys = plan.keys;
  // Index of this program's first region. It goes into programMap, and it stops the merge below
  // from stretching the last region of the program added before.
  const size_t first = bank_->instrumentRegions.size();
  for (int key = keys.lowest; key <= plan.highest; ++key) {
    const KeyPlan& k = plan.plans[key];
    // The test for the highest key comes first, which keeps plans[key + 1] from being read past
    // entry 127. If keys 36 to 47 agree in sound, root key and fine tune and 48 differs, the run
    // ends at 47 and its region gets keyHigh 47.
    const bool runEnds = key == plan.highest || plan.plans[key + 1].pair != k.pair ||
                         plan.plans[key + 1].rootKey != k.rootKey ||
                         plan.plans[key + 1].fineTune != k.fineTune;
    if (!runEnds) continue;
    const size_t pair = static_cast<size_t>(k.pair);
    Region r = MakeRegion(stored[static_cast<size_t>(plan.soundOfPair[pair])],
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

void BankBuilder::AddDrumKey(const FontPreset& p, int key, const UnitPlan& plan) {
  for (const std::string& w : plan.warnings)
    Warn(w);
  std::vector<StoredSound> stored;
  if (!plan.playable || !Store(p, plan, &stored)) return;
  Region r = MakeRegion(stored[0], p.zones[plan.zone], true);
  r.rootKey = static_cast<uint8_t>(plan.rootKey);
  r.keyHigh = static_cast<uint8_t>(key);
  // The index is the size before the push, so these two statements can't be swapped.
  bank_->drumMap[key] = static_cast<int16_t>(bank_->drumRegions.size());
  bank_->drumRegions.push_back(r);
  ++summary_->drumKeys;
}

void BankBuilder::Finish() {
  summary_->normalisationDb = store_.Normalise(&bank_->samples);
  summary_->storedSounds = store_.storedSounds();
}
