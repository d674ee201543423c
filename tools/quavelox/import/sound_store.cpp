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
// A replaced loop's length is searched over up to this many samples below the longest
// allowed (two periods when the pitch is known), comparing windows of this many samples.
constexpr int64_t kMinJoinSearch = 64, kMaxJoinSearch = 2048;
constexpr int64_t kJoinWindow = 256, kMinJoinWindow = 8;

// Raised-cosine weight rising from near 0 at step 0 to exactly 1 at step `steps` - 1.
double RisingWeight(int64_t step, int64_t steps) {
  return 0.5 - 0.5 * std::cos(M_PI * static_cast<double>(step + 1) / static_cast<double>(steps));
}

// The shortening the plan asks for, applied to the mixed source before conversion.
void ShapeSource(const SoundPlan& plan, std::vector<float>* source) {
  std::vector<float>& x = *source;
  for (int64_t j = 0; j < plan.fade; ++j)
    x[static_cast<size_t>(plan.length - plan.fade + j)] *=
        static_cast<float>(1.0 - RisingWeight(j, plan.fade));
  // The loop's end turns into what precedes its start, so its last sample leads into the first.
  for (int64_t j = 0; j < plan.crossfade; ++j) {
    const size_t at = static_cast<size_t>(plan.loopEnd - plan.crossfade + j);
    const size_t from = static_cast<size_t>(plan.loopStart - plan.crossfade + j);
    const double w = RisingWeight(j, plan.crossfade);
    x[at] = static_cast<float>((1.0 - w) * x[at] + w * x[from]);
  }
}

// Point `i` of the plan's source: its sample mixed with the partner's, scaled to ±1.
float SourcePoint(const uint8_t* file, const Sf2Structure& s, const SoundPlan& plan, int64_t i) {
  double v = Sf2SamplePoint(file, s, static_cast<uint32_t>(plan.start + i));
  if (plan.partner >= 0)
    v = 0.5 * (v + Sf2SamplePoint(file, s, static_cast<uint32_t>(plan.partnerStart + i)));
  return static_cast<float>(v / 32768.0);
}

// Converts one sound and appends it to `store`; false with a reason when the converter fails.
bool StoreSound(const uint8_t* file, const Sf2Structure& s, const SoundPlan& plan,
                std::vector<float>* store, StoredSound* out, std::string* error) {
  std::vector<float> source(static_cast<size_t>(plan.length));
  for (int64_t i = 0; i < plan.length; ++i)
    source[static_cast<size_t>(i)] = SourcePoint(file, s, plan, i);
  ShapeSource(plan, &source);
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

// Replaces the loop of `plan` by one inside `limits`, starting no later than allowed but late
// enough that its crossfade has source before it, and as long as allowed or up to two periods
// shorter, where the signal best continues into its start. It stays inside the old loop's
// end, so only recorded signal is used.
void Reloop(const SoundLimits& limits, SoundPlan* plan) {
  const int64_t oldStart = plan->loopStart, oldEnd = plan->loopEnd;
  int64_t loop = std::min(oldEnd - oldStart, std::max<int64_t>(limits.loop, 2));
  int64_t start = std::min(oldStart, std::max<int64_t>(limits.loopStart, 0));
  start = std::max(start, std::min(loop / 2, oldEnd - loop));
  if (limits.analyser) {
    const int64_t span =
        std::min(loop / 2, limits.period > 0 ? std::clamp<int64_t>(std::llround(2 * limits.period),
                                                                   kMinJoinSearch, kMaxJoinSearch)
                                             : kMaxJoinSearch / 2);
    const int64_t window = std::min({start, loop / 4, kJoinWindow});
    if (window >= kMinJoinWindow)
      loop = limits.analyser->BestLoopLength(*plan, start, loop - span, loop, window);
  }
  plan->loopStart = start;
  plan->loopEnd = start + loop;
  plan->crossfade = std::min(loop / 2, start);
}

}  // namespace

int64_t SoundAnalyser::BestLoopLength(const SoundPlan& plan, int64_t loopStart, int64_t shortest,
                                      int64_t longest, int64_t window) {
  const auto key = std::tuple(plan.sample, plan.partner, plan.start, plan.partnerStart, loopStart,
                              shortest, longest, window);
  if (auto it = loops_.find(key); it != loops_.end()) return it->second;
  std::vector<float> x(static_cast<size_t>(longest + window));
  for (int64_t i = 0; i < longest + window; ++i)
    x[static_cast<size_t>(i)] = SourcePoint(file_, s_, plan, loopStart - window + i);
  // What leads into the loop's start, against what would lead into its wrap.
  double lead = 0;
  for (int64_t i = 0; i < window; ++i)
    lead += static_cast<double>(x[static_cast<size_t>(i)]) * x[static_cast<size_t>(i)];
  int64_t best = longest;
  double bestMatch = -2;
  for (int64_t length = longest; length >= shortest; --length) {
    double cross = 0, energy = 0;
    for (int64_t i = 0; i < window; ++i) {
      const double a = x[static_cast<size_t>(i)], b = x[static_cast<size_t>(length + i)];
      cross += a * b;
      energy += b * b;
    }
    const double match = lead > 0 && energy > 0 ? cross / std::sqrt(lead * energy) : 0;
    if (match > bestMatch) {
      best = length;
      bestMatch = match;
    }
  }
  loops_.emplace(key, best);
  return best;
}

double SoundAnalyser::RmsFrequency(const FontZone& z) {
  const auto key = std::tuple(z.sample, z.start, z.end);
  if (auto it = brightness_.find(key); it != brightness_.end()) return it->second;
  const double rate = s_.samples[static_cast<size_t>(z.sample)].sampleRate;
  const int64_t count = std::min<int64_t>(z.end - z.start, static_cast<int64_t>(rate));
  // The energy of the first difference against the signal's: 4 sin²(πf/rate) on average.
  double energy = 0, difference = 0, previous = 0;
  for (int64_t i = 0; i < count; ++i) {
    const double v = Sf2SamplePoint(file_, s_, static_cast<uint32_t>(z.start + i));
    energy += v * v;
    if (i > 0) difference += (v - previous) * (v - previous);
    previous = v;
  }
  const double ratio = energy > 0 ? std::min(difference / energy, 4.0) : 0;
  const double hz = rate / M_PI * std::asin(std::sqrt(ratio) / 2);
  brightness_.emplace(key, hz);
  return hz;
}

double AttenuationGain(const FontZone& z) {
  // EMU hardware, which SoundFonts are voiced for, applies 0.4 of the stated attenuation;
  // FluidSynth does the same.
  return std::pow(10.0, -0.4 * z.attenuationCb / 200.0);
}

SoundPlan PlanSound(const FontZone& z, const FontZone* partner, double nominalRatio,
                    const SoundLimits& limits) {
  SoundPlan plan;
  plan.sample = z.sample;
  plan.start = z.start;
  plan.length = z.end - z.start;
  plan.looped = z.looped;
  plan.gain = AttenuationGain(z) * (z.looped ? 1.0 : kOneShotGain);
  if (z.looped) {
    plan.loopStart = z.loopStart - z.start;
    plan.loopEnd = z.loopEnd - z.start;
    if (plan.loopStart > limits.loopStart || plan.loopEnd - plan.loopStart > limits.loop)
      Reloop(limits, &plan);
    plan.length = plan.loopEnd;  // nothing after the loop is ever played
  } else {
    if (plan.length > limits.audible) {
      plan.length = std::max<int64_t>(limits.audible, 1);
      plan.tailCut = true;
    }
    if (plan.length > limits.oneShot) {
      plan.length = std::max<int64_t>(limits.oneShot, 4);
      plan.fade = plan.length / 4;
      plan.tailCut = false;
    }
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
