/*
 * Flattens libgig's tree of presets, instruments and regions into plain zone records. Each preset
 * zone is crossed with the zones of its instrument, and one resolver merges the two levels, taking
 * some values from libgig and others from the raw generators of the checked structure. The two
 * sources are paired purely by position, so counts are compared before anything is indexed.
 * Standard error stays redirected while libgig works.
 */
#include "import/sf2_reader.h"

#include <libgig/SF.h>

#include <algorithm>
#include <iostream>
#include <map>
#include <memory>
#include <sstream>

namespace {

// libgig reports clamped generators on std::cerr; the importer has its own warnings.
class SilencedErrorStream {
 public:
  // The sink is declared before the saved buffer and so is constructed first, which lets this
  // initialiser use it. The destructor puts the old buffer back before the sink dies.
  SilencedErrorStream() : previous_(std::cerr.rdbuf(sink_.rdbuf())) {}
  ~SilencedErrorStream() { std::cerr.rdbuf(previous_); }
  SilencedErrorStream(const SilencedErrorStream&) = delete;
  SilencedErrorStream& operator=(const SilencedErrorStream&) = delete;

 private:
  std::ostringstream sink_;
  std::streambuf* previous_;
};

// A range counts as unset only when both ends are NONE; one real bound is enough to apply it.
bool HasRange(int lo, int hi) {
  return lo != static_cast<int>(sf2::NONE) || hi != static_cast<int>(sf2::NONE);
}

// The negated test also turns NaN into 0, which a plain s < 0 would let through. So -1 gives 0 and
// 250 gives 200.
double Seconds(double s) {
  // libgig gives NONE for an unset value it could not resolve; treat it, and anything absurd,
  // as the SoundFont's limits.
  if (!(s >= 0)) return 0;
  return std::min(s, 200.0);
}

FontZone ResolveZone(sf2::Region* pz, sf2::Region* iz, const Sf2ZoneList& presetZones,
                     size_t presetZone, const Sf2ZoneList& instZones, size_t instZone,
                     const Sf2Structure& s, int sampleIndex) {
  FontZone z;
  // Ranges of both levels intersect: preset keys 36..60 with instrument keys 48..72 leave 48..60.
  // Disjoint ranges leave keyLow above keyHigh, an empty zone that is still returned.
  if (HasRange(pz->loKey, pz->hiKey)) {
    z.keyLow = std::max(z.keyLow, pz->loKey);
    z.keyHigh = std::min(z.keyHigh, pz->hiKey);
  }
  if (HasRange(iz->loKey, iz->hiKey)) {
    z.keyLow = std::max(z.keyLow, iz->loKey);
    z.keyHigh = std::min(z.keyHigh, iz->hiKey);
  }
  if (HasRange(pz->minVel, pz->maxVel)) {
    z.velLow = std::max(z.velLow, pz->minVel);
    z.velHigh = std::min(z.velHigh, pz->maxVel);
  }
  if (HasRange(iz->minVel, iz->maxVel)) {
    z.velLow = std::max(z.velLow, iz->minVel);
    z.velHigh = std::min(z.velHigh, iz->maxVel);
  }
  z.sample = sampleIndex;
  // Coarse tune is in semitones, so -1 coarse with 25 fine gives -75 cents.
  z.tuneCents = iz->GetCoarseTune(pz) * 100 + iz->GetFineTune(pz);
  // The instrument level holds the value, 100 when unset, and the preset level an offset to it:
  // unset with a preset offset of -50 gives 50 cents per key.
  z.scaleTuning = ZoneGenerator(instZones, instZone, kGenScaleTuning, 100) +
                  ZoneGenerator(presetZones, presetZone, kGenScaleTuning, 0);
  z.scaleTuning = std::clamp(z.scaleTuning, 0, 1200);
  // The instrument's value is clamped before the preset's offset is added, so -100 with an offset
  // of 50 gives 50, not 0.
  const int instAtten =
      std::clamp(ZoneGenerator(instZones, instZone, kGenInitialAttenuation, 0), 0, 1440);
  z.attenuationCb = std::clamp(
      instAtten + ZoneGenerator(presetZones, presetZone, kGenInitialAttenuation, 0), 0, 1440);
  // Bit 0 is set in modes 1 and 3 alone among 0..3. The preset level has no say in it.
  z.looped = (ZoneGenerator(instZones, instZone, kGenSampleModes, 0) & 1) != 0;
  z.attackSeconds = Seconds(iz->GetEG1Attack(pz));
  z.holdSeconds = Seconds(iz->GetEG1Hold(pz));
  z.decaySeconds = Seconds(iz->GetEG1Decay(pz));
  z.sustainCb = std::clamp(iz->GetEG1Sustain(pz), 0, 1440);
  z.releaseSeconds = Seconds(iz->GetEG1Release(pz));
  z.instrument = iz->GetParentInstrument() ? iz->GetParentInstrument()->Name : std::string();
  constexpr int kOpenFilterCents = 13500;
  z.filtered = ZoneGenerator(instZones, instZone, kGenInitialFilterFc, kOpenFilterCents) +
                       ZoneGenerator(presetZones, presetZone, kGenInitialFilterFc, 0) <
                   kOpenFilterCents ||
               ZoneGenerator(instZones, instZone, kGenInitialFilterQ, 0) +
                       ZoneGenerator(presetZones, presetZone, kGenInitialFilterQ, 0) >
                   0;
  // Indexes the zone list without a bounds check, so the caller must have matched the region
  // counts first.
  const auto modulators = [](const Sf2ZoneList& list, size_t zone) {
    return list.zones[zone].modulators + (list.hasGlobal ? list.global.modulators : 0);
  };
  z.modulators = modulators(instZones, instZone) + modulators(presetZones, presetZone);

  // Without a sample there is no header to read: the root key stays 60 and the addresses stay 0.
  if (sampleIndex >= 0) {
    const Sf2SampleHeader& h = s.samples[static_cast<size_t>(sampleIndex)];
    const int overriding = iz->overridingRootKey;
    if (overriding >= 0 && overriding <= 127)
      z.rootKey = overriding;
    else
      z.rootKey = h.originalPitch <= 127 ? h.originalPitch : 60;  // 255 means unpitched
    // Coarse offsets count in steps of 32768 points, and the sums are 64-bit so they can go
    // negative. A start of 1000 with fine -200 and coarse 1 becomes 33568.
    auto gen = [&](int g) {
      return static_cast<int64_t>(ZoneGenerator(instZones, instZone, g, 0));
    };
    z.start = h.start + gen(kGenStartAddrsOffset) + 32768 * gen(kGenStartAddrsCoarseOffset);
    z.end = h.end + gen(kGenEndAddrsOffset) + 32768 * gen(kGenEndAddrsCoarseOffset);
    z.loopStart =
        h.startLoop + gen(kGenStartloopAddrsOffset) + 32768 * gen(kGenStartloopAddrsCoarseOffset);
    z.loopEnd = h.endLoop + gen(kGenEndloopAddrsOffset) + 32768 * gen(kGenEndloopAddrsCoarseOffset);
  }
  return z;
}

}  // namespace

bool ReadSoundFontPresets(const std::string& path, const Sf2Structure& s,
                          std::vector<FontPreset>* presets, std::string* error) {
  // Presets are appended as they are read, so after a failure the list may hold those that came
  // before it.
  presets->clear();
  SilencedErrorStream silence;
  try {
    RIFF::File riff(path);
    sf2::File font(&riff);
    if (font.GetPresetCount() != static_cast<int>(s.presets.size()) ||
        font.GetInstrumentCount() != static_cast<int>(s.instruments.size()) ||
        font.GetSampleCount() != static_cast<int>(s.samples.size())) {
      *error = "libgig read a different preset layout than the file holds";
      return false;
    }
    // Regions refer to samples and instruments by pointer; these maps turn the pointers back into
    // indices of the structure's tables.
    std::map<sf2::Sample*, int> sampleIndex;
    for (int i = 0; i < font.GetSampleCount(); ++i)
      sampleIndex[font.GetSample(i)] = i;
    std::map<sf2::Instrument*, int> instrumentIndex;
    for (int i = 0; i < font.GetInstrumentCount(); ++i)
      instrumentIndex[font.GetInstrument(i)] = i;

    for (int p = 0; p < font.GetPresetCount(); ++p) {
      sf2::Preset* preset = font.GetPreset(p);
      const Sf2ZoneList& presetZones = s.presets[static_cast<size_t>(p)];
      if (preset->GetRegionCount() != static_cast<int>(presetZones.zones.size())) {
        *error = "libgig read different zones than the file holds";
        return false;
      }
      FontPreset out;
      out.name = preset->Name;
      out.bank = preset->Bank;
      out.program = preset->PresetNum;
      for (int r = 0; r < preset->GetRegionCount(); ++r) {
        sf2::Region* pz = preset->GetRegion(r);
        auto inst = instrumentIndex.find(pz->pInstrument);
        if (inst == instrumentIndex.end()) continue;  // the terminal instrument: no zones
        const Sf2ZoneList& instZones = s.instruments[static_cast<size_t>(inst->second)];
        if (pz->pInstrument->GetRegionCount() != static_cast<int>(instZones.zones.size())) {
          *error = "libgig read different zones than the file holds";
          return false;
        }
        // A preset zone yields one record per instrument zone, so two preset zones on a three-zone
        // instrument give six.
        for (int k = 0; k < pz->pInstrument->GetRegionCount(); ++k) {
          sf2::Region* iz = pz->pInstrument->GetRegion(k);
          auto smp = sampleIndex.find(iz->pSample);
          const int index = smp == sampleIndex.end() ? -1 : smp->second;
          out.zones.push_back(ResolveZone(pz, iz, presetZones, static_cast<size_t>(r), instZones,
                                          static_cast<size_t>(k), s, index));
        }
      }
      presets->push_back(std::move(out));
    }
  } catch (const RIFF::Exception& e) {
    *error = e.Message;
    return false;
  } catch (const std::exception& e) {
    *error = e.what();
    return false;
  }
  return true;
}
