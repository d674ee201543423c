#include "import/sound_store.h"

#include <algorithm>
#include <cmath>

#include "banks/bank_check.h"
#include "import/resample.h"

namespace {

// At its 0 dB level a looped voice adds half of what a one-shot voice with the same gains
// adds, so one-shots are stored at half amplitude to balance with looped sounds.
constexpr double kOneShotGain = 0.5;
// The loudest stored sample after the bank's normalisation (about -0.26 dBFS).
constexpr double kPeakTarget = 32767.0 * 0.97;

// Converts one sound and appends it to `store`; false with a reason when the converter fails.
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

}  // namespace

double AttenuationGain(const FontZone& z) {
  // EMU hardware, which SoundFonts are voiced for, applies 0.4 of the stated attenuation;
  // FluidSynth does the same.
  return std::pow(10.0, -0.4 * z.attenuationCb / 200.0);
}

SoundPlan PlanSound(const FontZone& z, const FontZone* partner, double nominalRatio) {
  SoundPlan plan;
  plan.sample = z.sample;
  plan.start = z.start;
  plan.length = z.end - z.start;
  plan.looped = z.looped;
  plan.gain = AttenuationGain(z) * (z.looped ? 1.0 : kOneShotGain);
  if (z.looped) {
    plan.loopStart = z.loopStart - z.start;
    plan.loopEnd = z.loopEnd - z.start;
    plan.length = plan.loopEnd;  // nothing after the loop is ever played
  }
  if (partner && partner->end - partner->start >= plan.length) {
    plan.partner = partner->sample;
    plan.partnerStart = partner->start;
  }
  if (z.looped) {
    // The pitch this rounding takes away comes back through the tuning, which follows the
    // ratio the sound is stored at.
    const int64_t loop = plan.loopEnd - plan.loopStart;
    plan.loopOut = std::max<int64_t>(1, std::llround(static_cast<double>(loop) * nominalRatio));
    plan.ratio = static_cast<double>(plan.loopOut) / static_cast<double>(loop);
    plan.copies = (kMinLoopSamples + plan.loopOut - 1) / plan.loopOut;
    const int64_t loopStartOut = std::llround(static_cast<double>(plan.loopStart) * plan.ratio);
    plan.loopStartOut = std::max<int64_t>(loopStartOut, 1);
    plan.storedLength = plan.loopStartOut + plan.copies * plan.loopOut + 1;
  } else {
    plan.ratio = nominalRatio;
    plan.storedLength =
        static_cast<int64_t>(std::ceil(static_cast<double>(plan.length) * nominalRatio)) + 2;
  }
  return plan;
}

SoundStore::SoundStore(const uint8_t* file, const Sf2Structure& structure)
    : file_(file), s_(structure) {}

bool SoundStore::StoreAll(const std::vector<SoundPlan>& plans, std::vector<StoredSound>* out,
                          std::string* problem) {
  int64_t needed = 0;
  for (const SoundPlan& plan : plans)
    if (!stored_.count(plan.Key())) needed += plan.storedLength;
  if (static_cast<int64_t>(store_.size()) + needed >= kAddressableSamples) {
    memoryFull_ = true;
    *problem = "the sample memory is full";
    return false;
  }
  out->clear();
  for (const SoundPlan& plan : plans) {
    auto it = stored_.find(plan.Key());
    if (it == stored_.end()) {
      StoredSound sound;
      const size_t mark = store_.size();
      if (!StoreSound(file_, s_, plan, &store_, &sound, problem)) {
        store_.resize(mark);
        return false;
      }
      it = stored_.emplace(plan.Key(), sound).first;
    }
    out->push_back(it->second);
  }
  return true;
}

double SoundStore::Normalise(std::vector<int16_t>* samples) const {
  float peak = 0;
  for (float v : store_)
    peak = std::max(peak, std::fabs(v));
  const double gain = peak > 0 ? kPeakTarget / peak : 1.0;
  samples->resize(store_.size());
  for (size_t i = 0; i < store_.size(); ++i) {
    const double v = std::round(store_[i] * gain);
    (*samples)[i] = static_cast<int16_t>(std::clamp(v, -32768.0, 32767.0));
  }
  return 20.0 * std::log10(gain / 32768.0);
}
