#include "import/pitch_fit.h"

#include <algorithm>
#include <cmath>
#include <iterator>

#include "banks/bank_check.h"
#include "import/envelope_conversion.h"
#include "units.h"

namespace {

// Octave shifts tried, in order, for a sound whose keys leave the pitch tables unshifted.
constexpr int kOctaveShifts[] = {0, 1, -1, 2, -2, 3, -3};
// Conversion ratios the resampler is asked for.
constexpr double kMinRatio = 1.0 / 64, kMaxRatio = 64;
// The pitch wheel raises a note by up to two semitones: it then reads the sound that much faster.
constexpr double kBendCents = 200;
// Recorded pitches whose period bounds the search for a replaced loop's length.
constexpr double kLowestPitchHz = 20, kHighestPitchHz = 5000;
// The rate factors of the fitting ladder, lowest first; a sound is stored at the lowest the
// grade allows whose band edge lies this many times above the sound's RMS frequency.
constexpr double kRateFactors[] = {0.5, 0.75, 1.0};
constexpr double kBandMargin = 2;

// `seconds` of a recording at `rate` in samples, rounded up with one to spare, or no limit.
int64_t SourceSamples(double seconds, double rate) {
  const double samples = std::ceil(seconds * rate) + 1;
  return samples < 1e15 ? static_cast<int64_t>(samples) : kNoSampleLimit;
}

}  // namespace

double PitchFitter::BaseRatio(const FontZone& z) const {
  return static_cast<double>(kOutputRate) / s_.samples[static_cast<size_t>(z.sample)].sampleRate;
}

double PitchFitter::PlainRatio(const FontZone& z) const {
  if (!grade_.rateToNeed) return BaseRatio(z);
  // A lower rate cuts the band only from a sound whose weight lies well below the new edge;
  // no band is cut while it stays at or above the source's own rate.
  const double rate = s_.samples[static_cast<size_t>(z.sample)].sampleRate;
  const double weight = analyser_ ? analyser_->RmsFrequency(z) : 0;
  for (double factor : kRateFactors) {
    const double kept = std::min(BaseRatio(z) * factor, 1.0);
    if (factor >= grade_.rateFactor &&
        (kept >= std::min(BaseRatio(z), 1.0) || weight * kBandMargin <= kept * rate / 2))
      return BaseRatio(z) * factor;
  }
  return BaseRatio(z);
}

double PitchFitter::PitchCents(const FontZone& z, int key) const {
  const Sf2SampleHeader& h = s_.samples[static_cast<size_t>(z.sample)];
  return static_cast<double>(key - z.rootKey) * z.scaleTuning + z.tuneCents + h.pitchCorrection;
}

// The ratio that keeps, at the lowest pitch `cents` the sound is played at, every source
// frequency that reaches the output: played lower, the band the plain conversion cuts off
// comes down into hearing. Never above the source's own rate, never below the plain ratio.
// A fitting grade lets it go below the plain ratio, for a sound played only above its recorded
// pitch (the band it drops lies above the output's), and caps it at its share of the plain one.
double PitchFitter::IdealRatio(const FontZone& z, double cents) const {
  const double base = BaseRatio(z);
  const double wanted = base / std::pow(2.0, cents / 1200.0);
  if (grade_.rateToNeed) return std::min(wanted, PlainRatio(z));
  return std::clamp(wanted, base, std::max(base, std::min(1.0, base * grade_.rateCap)));
}

SoundLimits PitchFitter::Limits(const FontZone& z, double highestCents, bool forDrum) const {
  SoundLimits limits;
  const Sf2SampleHeader& h = s_.samples[static_cast<size_t>(z.sample)];
  const double rate = h.sampleRate;
  if (grade_.cutSilentTails) {
    const double ticks = LongestSoundingTicks(ConvertEnvelope(ZoneEnvelope(z), forDrum), forDrum);
    // The fastest the note reads its sound: its pitch bent fully up.
    const double speed = std::pow(2.0, (highestCents + kBendCents) / 1200.0);
    limits.audible = SourceSamples(ticks * kEnvelopeTickFrames / kOutputRate * speed, rate);
  }
  limits.oneShot = SourceSamples(grade_.maxOneShotSeconds, rate);
  limits.loopStart = SourceSamples(grade_.maxLoopStartSeconds, rate);
  limits.loop = SourceSamples(grade_.maxLoopSeconds, rate);
  // The pitch the recording has if the font plays its root key in tune.
  const double hz =
      440.0 * std::pow(2.0, (z.rootKey - 69) / 12.0 - (z.tuneCents + h.pitchCorrection) / 1200.0);
  if (hz >= kLowestPitchHz && hz <= kHighestPitchHz) limits.period = rate / hz;
  limits.analyser = analyser_;
  return limits;
}

bool PitchFitter::PlanAt(const KeySounds& keys, int pair, const FontZone& z,
                         const FontZone* partner, double ratio, const SoundLimits& limits,
                         SoundPlan* sound, KeyPlans* plans) const {
  *sound = PlanSound(z, partner, ratio, limits);
  // A sound stored with more samples per source sample plays lower at step 1024.
  const double stored = 1200.0 * std::log2(sound->ratio / BaseRatio(z));
  bool allValid = sound->ratio >= kMinRatio && sound->ratio <= kMaxRatio;
  for (int key = keys.lowest; key <= keys.highest; ++key) {
    if (keys.pairOfKey[key] != pair) continue;
    KeyPlan& k = (*plans)[key];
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
  const KeyPlan& first = (*plans)[keys.lowest];
  for (int key = 0; keys.pairOfKey[keys.lowest] == pair && key < keys.lowest; ++key)
    allValid = allValid && MelodicStep(key, first.rootKey, first.fineTune) >= 0;
  return allValid;
}

SoundPlan PitchFitter::FitMelodicSound(const KeySounds& keys, int pair, const FontPreset& p,
                                       KeyPlans* plans) const {
  const ZonePair& zones = keys.pairs[static_cast<size_t>(pair)];
  const FontZone& z = p.zones[zones.zone];
  const FontZone* partner = zones.partner >= 0 ? &p.zones[zones.partner] : nullptr;
  int lowKey = keys.lowest, highKey = keys.highest;
  while (keys.pairOfKey[lowKey] != pair)
    ++lowKey;
  while (keys.pairOfKey[highKey] != pair)
    --highKey;
  if (keys.pairOfKey[keys.lowest] == pair) lowKey = 0;  // the first region serves keys below
  // The ideal ratio, moved (if need be) to where every key the sound serves stays inside the
  // key distances of the pitch tables, with a margin for the fine tune's rounding.
  const double base = BaseRatio(z);
  const double maxRatio =
      base * std::pow(2.0, (100.0 * kMaxKeyDistance - 60 - PitchCents(z, highKey)) / 1200);
  const double minRatio =
      base * std::pow(2.0, (100.0 * kMinKeyDistance + 60 - PitchCents(z, lowKey)) / 1200);
  double ideal = IdealRatio(z, PitchCents(z, lowKey == 0 ? keys.lowest : lowKey));
  if (minRatio <= maxRatio) ideal = std::clamp(ideal, minRatio, maxRatio);

  const SoundLimits limits = Limits(z, PitchCents(z, highKey), false);
  const double plain = PlainRatio(z);
  SoundPlan sound;
  bool fits = PlanAt(keys, pair, z, partner, ideal, limits, &sound, plans) ||
              PlanAt(keys, pair, z, partner, plain, limits, &sound, plans);
  for (size_t shift = 1; !fits && shift < std::size(kOctaveShifts); ++shift) {
    fits = PlanAt(keys, pair, z, partner, plain * std::pow(2.0, -kOctaveShifts[shift]), limits,
                  &sound, plans);
  }
  if (!fits) PlanAt(keys, pair, z, partner, ideal, limits, &sound, plans);
  return sound;
}

bool PitchFitter::FitDrumSound(const FontZone& z, const FontZone* partner, int key, SoundPlan* plan,
                               int* rootKey) const {
  const double cents = PitchCents(z, key);
  const double ideal = IdealRatio(z, cents);
  const SoundLimits limits = Limits(z, cents, true);
  for (int octaves : kOctaveShifts) {
    const double tried = ideal * std::pow(2.0, -octaves);
    const double semitones =
        std::floor((cents + 1200.0 * std::log2(tried / BaseRatio(z))) / 100.0 + 0.5);
    *plan = PlanSound(z, partner,
                      BaseRatio(z) * std::pow(2.0, (100.0 * semitones - cents) / 1200.0), limits);
    const int root = key - static_cast<int>(semitones);
    if (root >= 0 && root <= 127 && semitones >= kMinKeyDistance && semitones <= kMaxKeyDistance &&
        plan->ratio >= kMinRatio && plan->ratio <= kMaxRatio) {
      *rootKey = root;
      return true;
    }
  }
  return false;
}

bool KeepPlayableKeys(const KeySounds& keys, const KeyPlans& plans, int* highest) {
  int top = keys.highest;
  while (top >= keys.lowest && !plans[top].valid)
    --top;
  *highest = top;
  bool representable = top >= keys.lowest;
  for (int key = keys.lowest; representable && key <= top; ++key)
    representable = plans[key].valid;
  // The first region also sounds every key below its range.
  for (int key = 0; representable && key < keys.lowest; ++key)
    representable = MelodicStep(key, plans[keys.lowest].rootKey, plans[keys.lowest].fineTune) >= 0;
  return representable;
}
