#include "import/font_conversion.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <tuple>

#include "banks/bank_check.h"
#include "import/envelope_conversion.h"
#include "import/resample.h"
#include "units.h"

namespace {

// At its 0 dB level a looped voice adds half of what a one-shot voice with the same gains
// adds, so one-shots are stored at half amplitude to balance with looped sounds.
constexpr double kOneShotGain = 0.5;
// The loudest stored sample after the bank's normalisation (about -0.26 dBFS).
constexpr double kPeakTarget = 32767.0 * 0.97;
constexpr int kDrumBank = 128;
constexpr uint32_t kMinSampleRate = 1000, kMaxSampleRate = 192000;
// Octave shifts tried, in order, for a sound whose keys leave the pitch tables unshifted.
constexpr int kOctaveShifts[] = {0, 1, -1, 2, -2, 3, -3};
// Conversion ratios the resampler is asked for.
constexpr double kMinRatio = 1.0 / 64, kMaxRatio = 64;

// A sound to store, before its samples exist: one zone's sample (and its stereo partner's),
// with the rate conversion, the loop layout and the gain.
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

// Where a stored sound landed in the sample file, loop bounds relative to `offset`.
struct StoredSound {
  uint32_t offset = 0;
  uint32_t loopStart = 0, loopEnd = 0;  // loopEnd inclusive: the last sample of loop or sound
};

// The converted region of one key before it is stored.
struct KeyPlan {
  int pair = -1;  // index of the (zone, partner) sound of the preset
  int rootKey = 0, fineTune = 0;
  bool valid = false;
};

// "1-4, 6, 9-127" for an ascending list.
std::string Ranges(const std::vector<int>& values) {
  std::string out;
  for (size_t i = 0; i < values.size();) {
    size_t j = i;
    while (j + 1 < values.size() && values[j + 1] == values[j] + 1)
      ++j;
    if (!out.empty()) out += ", ";
    out += std::to_string(values[i]);
    if (j > i) {
      out += '-';
      out += std::to_string(values[j]);
    }
    i = j + 1;
  }
  return out;
}

bool SameButKeyHigh(Region a, Region b) {
  a.keyHigh = b.keyHigh = 0;
  uint8_t ra[kRegionBytes], rb[kRegionBytes];
  EncodeRegion(a, ra);
  EncodeRegion(b, rb);
  return std::equal(ra, ra + kRegionBytes, rb);
}

std::string PresetLabel(const FontPreset& p) {
  return "preset " + std::to_string(p.bank) + ":" + std::to_string(p.program) + " \"" + p.name +
         "\"";
}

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
  const double converted = static_cast<double>(z.end - z.start) * kOutputRate / h.sampleRate;
  if (converted > kAddressableSamples / 2.0) return "sample \"" + h.name + "\" is too long";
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
    if (c == z || zones[c].sample != h.sampleLink) continue;
    const Sf2SampleHeader& ph = s.samples[static_cast<size_t>(zones[c].sample)];
    if (ph.sampleType == other && ph.sampleRate == h.sampleRate) return c;
  }
  return -1;
}

// Fills the sound plan for zone `z` (with `partner`, or -1) at `nominalRatio`. Returns the pitch,
// in cents, that the loop's rounding to whole converted samples takes away.
double MakeSoundPlan(const FontZone& z, const FontZone* partner, double nominalRatio, double gain,
                     SoundPlan* plan) {
  *plan = SoundPlan();
  plan->sample = z.sample;
  plan->start = z.start;
  plan->length = z.end - z.start;
  plan->looped = z.looped;
  plan->gain = gain * (z.looped ? 1.0 : kOneShotGain);
  if (z.looped) {
    plan->loopStart = z.loopStart - z.start;
    plan->loopEnd = z.loopEnd - z.start;
    plan->length = plan->loopEnd;  // nothing after the loop is ever played
  }
  if (partner && partner->end - partner->start >= plan->length) {
    plan->partner = partner->sample;
    plan->partnerStart = partner->start;
  }
  double cents = 0;
  if (z.looped) {
    // The converted loop must be a whole number of samples; convert at exactly that ratio so
    // the loop stays seamless, and give the pitch difference back through the tuning.
    const int64_t loop = plan->loopEnd - plan->loopStart;
    plan->loopOut = std::max<int64_t>(1, std::llround(static_cast<double>(loop) * nominalRatio));
    plan->ratio = static_cast<double>(plan->loopOut) / static_cast<double>(loop);
    cents = 1200.0 * std::log2(plan->ratio / nominalRatio);
    plan->copies = (kMinLoopSamples + plan->loopOut - 1) / plan->loopOut;
    const int64_t loopStartOut = std::llround(static_cast<double>(plan->loopStart) * plan->ratio);
    plan->loopStartOut = std::max<int64_t>(loopStartOut, 1);
    plan->storedLength = plan->loopStartOut + plan->copies * plan->loopOut + 1;
  } else {
    plan->ratio = nominalRatio;
    plan->storedLength =
        static_cast<int64_t>(std::ceil(static_cast<double>(plan->length) * nominalRatio)) + 2;
  }
  return cents;
}

// Converts and appends one sound to `store`; false with a reason when the converter fails.
bool StoreSound(const uint8_t* file, const Sf2Structure& s, const SoundPlan& plan,
                std::vector<float>* store, StoredSound* out, std::string* error) {
  std::vector<float> source(static_cast<size_t>(plan.length));
  for (int64_t i = 0; i < plan.length; ++i) {
    double v = Sf2SamplePoint(file, s, static_cast<uint32_t>(plan.start + i));
    if (plan.partner >= 0)
      v = 0.5 * (v + Sf2SamplePoint(file, s, static_cast<uint32_t>(plan.partnerStart + i)));
    source[static_cast<size_t>(i)] = static_cast<float>(v / 32768.0);
  }
  std::vector<float> sound;
  if (!plan.looped) {
    if (!Resample(source, plan.ratio, &sound, error)) return false;
    if (sound.empty()) sound.push_back(source.front());
    out->loopStart = 0;
    out->loopEnd = static_cast<uint32_t>(sound.size() - 1);
    sound.push_back(0.0f);  // the interpolation reads one sample past the end
  } else {
    // The loop repeated often enough that the converted copies taken below, and the filter's
    // reach beyond them, all come from looping signal.
    const int64_t loop = plan.loopEnd - plan.loopStart;
    const int64_t repeats = plan.copies + 1 + (256 + plan.loopOut - 1) / plan.loopOut;
    std::vector<float> extended(source);
    extended.reserve(source.size() + static_cast<size_t>(repeats * loop));
    for (int64_t r = 0; r < repeats; ++r)
      extended.insert(extended.end(), source.begin() + plan.loopStart, source.end());
    std::vector<float> converted;
    if (!Resample(extended, plan.ratio, &converted, error)) return false;
    const int64_t convertedStart = std::llround(static_cast<double>(plan.loopStart) * plan.ratio);
    const int64_t convertedEnd = convertedStart + plan.copies * plan.loopOut;
    if (convertedEnd + 1 > static_cast<int64_t>(converted.size())) {
      *error = "converted loop came out short";
      return false;
    }
    const int64_t prefix = plan.loopStartOut - convertedStart;  // 1 when the loop starts at 0
    sound.assign(static_cast<size_t>(prefix), 0.0f);
    sound.insert(sound.end(), converted.begin(), converted.begin() + convertedEnd);
    out->loopStart = static_cast<uint32_t>(plan.loopStartOut);
    out->loopEnd = static_cast<uint32_t>(plan.loopStartOut + plan.copies * plan.loopOut - 1);
    // A wrap lands one loop length back, between the sample before loopStart and loopStart:
    // that sample must be the loop's last one for the loop to join seamlessly.
    sound[out->loopStart - 1] = sound[out->loopEnd];
    sound.push_back(sound[out->loopStart]);  // guard sample: the loop's continuation
  }
  out->offset = static_cast<uint32_t>(store->size());
  for (float v : sound)
    store->push_back(static_cast<float>(v * plan.gain));
  return true;
}

struct Converter {
  const uint8_t* file;
  const Sf2Structure& s;
  BankImage* bank;
  ImportSummary* summary;
  // Sounds played below their root keep the source's upper band by being stored at a higher
  // rate, at most rateCap times the plain conversion (lowered when the memory runs out).
  double rateCap;
  std::vector<float> store{0.0f};  // sample 0 stays silent: no region starts there
  std::map<decltype(SoundPlan().Key()), StoredSound> stored;
  bool memoryFull = false;
  const FontPreset* levelPreset = nullptr;  // the preset whose zone levels zoneLevel holds
  std::vector<double> zoneLevel;

  double AttenuationGain(const FontZone& z) const {
    // EMU hardware, which SoundFonts are voiced for, applies 0.4 of the stated attenuation;
    // FluidSynth does the same.
    return std::pow(10.0, -0.4 * z.attenuationCb / 200.0);
  }

  void Warn(const std::string& line) { summary->warnings.push_back(line); }

  // Zones that sound at the import velocity and can be converted, with warnings for the others.
  std::vector<int> UsableZones(const FontPreset& p) {
    std::vector<int> usable;
    for (size_t i = 0; i < p.zones.size(); ++i) {
      const FontZone& z = p.zones[i];
      if (z.velLow > kImportVelocity || z.velHigh < kImportVelocity || z.keyLow > z.keyHigh)
        continue;
      const std::string problem = ZoneProblem(z, s);
      if (!problem.empty()) {
        Warn(PresetLabel(p) + ": zone " + std::to_string(i) + " (instrument \"" + z.instrument +
             "\") skipped: " + problem);
        continue;
      }
      usable.push_back(static_cast<int>(i));
    }
    return usable;
  }

  // Stores every plan the preset needs, or none when they don't fit the sample memory.
  bool StoreAll(const FontPreset& p, const std::vector<SoundPlan>& specs,
                std::vector<StoredSound>* out) {
    int64_t needed = 0;
    for (const SoundPlan& plan : specs)
      if (!stored.count(plan.Key())) needed += plan.storedLength;
    if (static_cast<int64_t>(store.size()) + needed >= kAddressableSamples) {
      memoryFull = true;
      Warn(PresetLabel(p) + " skipped: the sample memory is full");
      return false;
    }
    out->clear();
    for (const SoundPlan& plan : specs) {
      auto it = stored.find(plan.Key());
      if (it == stored.end()) {
        StoredSound sound;
        std::string error;
        const size_t mark = store.size();
        if (!StoreSound(file, s, plan, &store, &sound, &error)) {
          store.resize(mark);
          Warn(PresetLabel(p) + " skipped: " + error);
          return false;
        }
        it = stored.emplace(plan.Key(), sound).first;
        ++summary->storedSounds;
      }
      out->push_back(it->second);
    }
    return true;
  }

  Region MakeRegion(const StoredSound& sound, bool looped, const EnvelopeFields& env) const {
    Region r{};
    r.sampleStart = sound.offset;
    r.looped = looped ? 1 : 0;
    r.loopStart = sound.loopStart;
    r.loopEnd = sound.loopEnd;
    ApplyEnvelope(env, &r);
    return r;
  }

  static VolumeEnvelope Envelope(const FontZone& z) {
    VolumeEnvelope e;
    e.attackSeconds = z.attackSeconds;
    e.holdSeconds = z.holdSeconds;
    e.decaySeconds = z.decaySeconds;
    e.sustainCb = z.sustainCb;
    e.releaseSeconds = z.releaseSeconds;
    return e;
  }

  double PitchCents(const FontZone& z, int key) const {
    const Sf2SampleHeader& h = s.samples[static_cast<size_t>(z.sample)];
    return static_cast<double>(key - z.rootKey) * z.scaleTuning + z.tuneCents + h.pitchCorrection;
  }

  // Of the zones sounding one key, the one heard most: RMS of its sample times its attenuation
  // and its decay half a second in. The engine plays one region per key, so a layered sound
  // keeps its main layer.
  int MainLayer(const FontPreset& p, const std::vector<int>& over) {
    if (levelPreset != &p) {
      levelPreset = &p;
      zoneLevel.assign(p.zones.size(), -1.0);
    }
    int best = over[0];
    double bestLevel = -1;
    for (int z : over) {
      double& level = zoneLevel[static_cast<size_t>(z)];
      if (level < 0) level = ZoneLevel(p.zones[z]);
      if (level > bestLevel * 1.0001) {
        best = z;
        bestLevel = level;
      }
    }
    return best;
  }

  double ZoneLevel(const FontZone& zone) const {
    const int64_t count = std::min<int64_t>(zone.end - zone.start, 1 << 16);
    double sum = 0;
    for (int64_t i = 0; i < count; ++i) {
      const double v = Sf2SamplePoint(file, s, static_cast<uint32_t>(zone.start + i));
      sum += v * v;
    }
    // Half a second into the note: a layer that fades fast matters less than one that holds.
    const double decayedDb =
        std::min(zone.sustainCb / 10.0, 100.0 * 0.5 / std::max(zone.decaySeconds, 0.001));
    return std::sqrt(sum / static_cast<double>(std::max<int64_t>(count, 1))) *
           AttenuationGain(zone) * std::pow(10.0, -decayedDb / 20);
  }

  // Stored samples per source sample for a plain conversion to the output rate.
  double BaseRatio(const FontZone& z) const {
    return static_cast<double>(kOutputRate) / s.samples[static_cast<size_t>(z.sample)].sampleRate;
  }

  // The ratio that keeps, at the lowest pitch `cents` the sound is played at, every source
  // frequency that reaches the output: played lower, the band the plain conversion cuts off
  // comes down into hearing. Never above the source's own rate, never below the plain ratio.
  double IdealRatio(const FontZone& z, double cents) const {
    const double base = BaseRatio(z);
    const double wanted = base / std::pow(2.0, cents / 1200.0);
    return std::clamp(wanted, base, std::max(base, std::min(1.0, base * rateCap)));
  }

  void ConvertProgram(const FontPreset& p, int program) {
    const std::vector<int> usable = UsableZones(p);
    // The sound of each key: its main layer, with that layer's stereo partner.
    std::vector<std::pair<int, int>> pairs;  // (zone, partner)
    int keyPair[128];
    for (int key = 0; key < 128; ++key) {
      keyPair[key] = -1;
      std::vector<int> over;
      for (int z : usable)
        if (p.zones[z].keyLow <= key && key <= p.zones[z].keyHigh) over.push_back(z);
      if (over.empty()) continue;
      const int main = MainLayer(p, over);
      const std::pair<int, int> pair(main, StereoPartner(p.zones, over, main, s));
      auto it = std::find(pairs.begin(), pairs.end(), pair);
      keyPair[key] = static_cast<int>(it - pairs.begin());
      if (it == pairs.end()) pairs.push_back(pair);
    }
    int lowest = 0, highest = 127;
    while (lowest < 128 && keyPair[lowest] < 0)
      ++lowest;
    while (highest >= 0 && keyPair[highest] < 0)
      --highest;
    if (lowest > highest) {
      Warn(PresetLabel(p) + " skipped: no zone sounds at velocity " +
           std::to_string(kImportVelocity));
      return;
    }
    // A hole between key ranges goes to the nearer neighbour (the lower one on a tie).
    for (int key = lowest; key <= highest; ++key) {
      if (keyPair[key] >= 0) continue;
      int below = key, above = key;
      while (keyPair[below] < 0)
        --below;
      while (keyPair[above] < 0)
        ++above;
      int end = above;
      for (int k = key; k < end; ++k)
        keyPair[k] = (k - below <= above - k) ? keyPair[below] : keyPair[above];
    }

    // Each sound is stored at its ideal ratio for the lowest key it serves, or failing that at
    // the first octave shift under which every key it serves fits the pitch tables (a sound
    // tuned far from its keys is stored an octave or more higher or lower); when none fits it
    // stays at the ideal ratio and its faulty keys decide below.
    std::vector<SoundPlan> specs(pairs.size());
    KeyPlan plan[128];
    for (size_t i = 0; i < pairs.size(); ++i) {
      const int pair = static_cast<int>(i);
      const FontZone& z = p.zones[pairs[i].first];
      const FontZone* partner = pairs[i].second >= 0 ? &p.zones[pairs[i].second] : nullptr;
      int lowKey = lowest, highKey = highest;
      while (keyPair[lowKey] != pair)
        ++lowKey;
      while (keyPair[highKey] != pair)
        --highKey;
      if (keyPair[lowest] == pair) lowKey = 0;  // the first region also serves the keys below
      // The ideal ratio, moved (if need be) to where every key the sound serves stays inside
      // the key distances of the pitch tables, with a margin for the fine tune's rounding.
      const double base = BaseRatio(z);
      const double maxRatio =
          base * std::pow(2.0, (100.0 * kMaxKeyDistance - 60 - PitchCents(z, highKey)) / 1200);
      const double minRatio =
          base * std::pow(2.0, (100.0 * kMinKeyDistance + 60 - PitchCents(z, lowKey)) / 1200);
      double ideal = IdealRatio(z, PitchCents(z, lowKey == 0 ? lowest : lowKey));
      if (minRatio <= maxRatio) ideal = std::clamp(ideal, minRatio, maxRatio);
      auto planWith = [&](double ratio) {
        MakeSoundPlan(z, partner, ratio, AttenuationGain(z), &specs[i]);
        // A sound stored with more samples per source sample plays lower at step 1024.
        const double stored = 1200.0 * std::log2(specs[i].ratio / BaseRatio(z));
        bool allValid = specs[i].ratio >= kMinRatio && specs[i].ratio <= kMaxRatio;
        for (int key = lowest; key <= highest; ++key) {
          if (keyPair[key] != pair) continue;
          KeyPlan& k = plan[key];
          const double cents = PitchCents(z, key) + stored;
          const double semitones = std::floor(cents / 100.0 + 0.5);
          k.pair = pair;
          k.rootKey = key - static_cast<int>(semitones);
          k.fineTune = static_cast<int>(std::lround(cents - 100.0 * semitones));
          k.valid = allValid && k.rootKey >= 0 && k.rootKey <= 127 &&
                    MelodicStep(key, k.rootKey, k.fineTune) >= 0;
          allValid = allValid && k.valid;
        }
        // The first region also sounds every key below its range.
        for (int key = 0; keyPair[lowest] == pair && key < lowest; ++key)
          allValid = allValid && MelodicStep(key, plan[lowest].rootKey, plan[lowest].fineTune) >= 0;
        return allValid;
      };
      bool fits = planWith(ideal) || planWith(base);
      for (size_t shift = 1; !fits && shift < std::size(kOctaveShifts); ++shift)
        fits = planWith(base * std::pow(2.0, -kOctaveShifts[shift]));
      if (!fits) planWith(ideal);
    }
    // Keys above the pitch tables' reach at the top of the range are dropped; anywhere else
    // they make the preset unrepresentable.
    const int top = highest;
    while (highest >= lowest && !plan[highest].valid)
      --highest;
    bool representable = highest >= lowest;
    for (int key = lowest; representable && key <= highest; ++key)
      representable = plan[key].valid;
    // The first region also sounds every key below its range.
    for (int key = 0; representable && key < lowest; ++key)
      representable = MelodicStep(key, plan[lowest].rootKey, plan[lowest].fineTune) >= 0;
    if (!representable) {
      Warn(PresetLabel(p) + " skipped: its tuning puts keys outside the engine's pitch range");
      return;
    }
    if (highest < top)
      Warn(PresetLabel(p) + ": keys " + std::to_string(highest + 1) + "-" + std::to_string(top) +
           " dropped: beyond the engine's pitch range");

    // Only the sounds of keys that stayed are stored.
    std::vector<SoundPlan> used;
    std::vector<int> soundOfPair(pairs.size(), -1);
    for (int key = lowest; key <= highest; ++key) {
      int& sound = soundOfPair[static_cast<size_t>(plan[key].pair)];
      if (sound < 0) {
        sound = static_cast<int>(used.size());
        used.push_back(specs[static_cast<size_t>(plan[key].pair)]);
      }
    }
    std::vector<StoredSound> sounds;
    if (!StoreAll(p, used, &sounds)) return;
    const size_t first = bank->instrumentRegions.size();
    for (int key = lowest; key <= highest; ++key) {
      const KeyPlan& k = plan[key];
      const bool runEnds = key == highest || plan[key + 1].pair != k.pair ||
                           plan[key + 1].rootKey != k.rootKey ||
                           plan[key + 1].fineTune != k.fineTune;
      if (!runEnds) continue;
      const FontZone& z = p.zones[pairs[k.pair].first];
      Region r = MakeRegion(sounds[static_cast<size_t>(soundOfPair[static_cast<size_t>(k.pair)])],
                            z.looped, ConvertEnvelope(Envelope(z), false));
      r.rootKey = static_cast<uint8_t>(k.rootKey);
      r.fineTune = static_cast<int8_t>(k.fineTune);
      r.keyHigh = static_cast<uint8_t>(key);
      r.program = static_cast<uint8_t>(program);
      // Neighbouring zones often differ only in what the engine doesn't keep: one region.
      if (bank->instrumentRegions.size() > first &&
          SameButKeyHigh(bank->instrumentRegions.back(), r))
        bank->instrumentRegions.back().keyHigh = r.keyHigh;
      else
        bank->instrumentRegions.push_back(r);
    }
    bank->programMap[program] = static_cast<int16_t>(first);
    ++summary->programs;
    summary->melodicRegions += static_cast<int>(bank->instrumentRegions.size() - first);
  }

  void ConvertDrums(const FontPreset& p) {
    const std::vector<int> usable = UsableZones(p);
    for (int key = 0; key < kDrumMapEntries; ++key) {
      std::vector<int> over;
      for (int z : usable)
        if (p.zones[z].keyLow <= key && key <= p.zones[z].keyHigh) over.push_back(z);
      if (over.empty()) continue;
      const int main = MainLayer(p, over);
      const FontZone& z = p.zones[main];
      const int partnerIndex = StereoPartner(p.zones, over, main, s);
      const FontZone* partner = partnerIndex >= 0 ? &p.zones[partnerIndex] : nullptr;
      // Drum notes ignore fine tune: the ratio is set so that whole semitones give the pitch
      // (the loop's rounding to whole samples aside), and shifted by octaves when the key
      // distance leaves the table.
      const double cents = PitchCents(z, key);
      const double ideal = IdealRatio(z, cents);
      SoundPlan plan;
      int rootKey = -1;
      for (int octaves : kOctaveShifts) {
        const double tried = ideal * std::pow(2.0, -octaves);
        const double semitones =
            std::floor((cents + 1200.0 * std::log2(tried / BaseRatio(z))) / 100.0 + 0.5);
        MakeSoundPlan(z, partner,
                      BaseRatio(z) * std::pow(2.0, (100.0 * semitones - cents) / 1200.0),
                      AttenuationGain(z), &plan);
        const int root = key - static_cast<int>(semitones);
        if (root >= 0 && root <= 127 && semitones >= kMinKeyDistance &&
            semitones <= kMaxKeyDistance && plan.ratio >= kMinRatio && plan.ratio <= kMaxRatio) {
          rootKey = root;
          break;
        }
      }
      if (rootKey < 0) {
        Warn(PresetLabel(p) + ": drum key " + std::to_string(key) +
             " skipped: its tuning lies outside the engine's pitch range");
        continue;
      }
      std::vector<StoredSound> sound;
      if (!StoreAll(p, {plan}, &sound)) continue;
      Region r = MakeRegion(sound[0], z.looped, ConvertEnvelope(Envelope(z), true));
      r.rootKey = static_cast<uint8_t>(rootKey);
      r.keyHigh = static_cast<uint8_t>(key);
      bank->drumMap[key] = static_cast<int16_t>(bank->drumRegions.size());
      bank->drumRegions.push_back(r);
      ++summary->drumKeys;
    }
  }

  void Finish() {
    float peak = 0;
    for (float v : store)
      peak = std::max(peak, std::fabs(v));
    const double gain = peak > 0 ? kPeakTarget / peak : 1.0;
    summary->normalisationDb = 20.0 * std::log10(gain / 32768.0);
    bank->samples.resize(store.size());
    for (size_t i = 0; i < store.size(); ++i) {
      const double v = std::round(store[i] * gain);
      bank->samples[i] = static_cast<int16_t>(std::clamp(v, -32768.0, 32767.0));
    }
  }
};

bool ConvertWithCap(const uint8_t* file, const Sf2Structure& structure,
                    const std::vector<FontPreset>& presets, double rateCap, BankImage* bank,
                    ImportSummary* summary, std::string* error);

}  // namespace

bool ConvertSoundFont(const uint8_t* file, const Sf2Structure& structure,
                      const std::vector<FontPreset>& presets, BankImage* bank,
                      ImportSummary* summary, std::string* error) {
  *bank = BankImage();
  // The whole conversion again with a lower rate cap while the sample memory overflows.
  constexpr double kRateCaps[] = {64.0, 1.5, 1.25, 1.0};
  for (double cap : kRateCaps) {
    if (!ConvertWithCap(file, structure, presets, cap, bank, summary, error)) return false;
    if (!summary->memoryFull) break;
  }
  if (summary->programs == 0 && summary->drumKeys == 0) {
    *error = "no preset could be imported";
    return false;
  }
  const std::vector<std::string> faults = CheckBankImage(*bank);
  if (!faults.empty()) {
    *error = "internal error, the converted bank breaks the engine's ranges: " + faults.front();
    return false;
  }
  return true;
}

namespace {

bool ConvertWithCap(const uint8_t* file, const Sf2Structure& structure,
                    const std::vector<FontPreset>& presets, double rateCap, BankImage* bank,
                    ImportSummary* summary, std::string* error) {
  (void)error;
  *bank = BankImage();
  *summary = ImportSummary();
  Converter c{file, structure, bank, summary, rateCap, {0.0f}, {}, false, nullptr, {}};
  std::vector<int> missing;

  for (int program = 0; program < kMelodicPrograms; ++program) {
    const FontPreset* preset = nullptr;
    for (const FontPreset& p : presets)
      if (p.bank == 0 && p.program == program) {
        preset = &p;
        break;
      }
    if (preset)
      c.ConvertProgram(*preset, program);
    else
      missing.push_back(program);
  }
  if (!missing.empty()) {
    std::string line = missing.size() > 1 ? "no preset in bank 0 for programs "
                                          : "no preset in bank 0 for program ";
    line += Ranges(missing);
    c.Warn(line);
  }
  const FontPreset* drums = nullptr;
  for (const FontPreset& p : presets)
    if (p.bank == kDrumBank && p.program == 0) {
      drums = &p;
      break;
    }
  if (drums)
    c.ConvertDrums(*drums);
  else
    c.Warn("no drum kit: the font has no preset 128:0");
  c.Finish();
  summary->memoryFull = c.memoryFull;
  summary->rateCap = rateCap;
  return true;
}

}  // namespace
