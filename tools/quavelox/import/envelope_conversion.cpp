#include "import/envelope_conversion.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "units.h"

namespace {

// SoundFont decay and release times are for a change of 100 dB.
constexpr double kFullRangeDb = 100.0;
// Below about -64.3 dB the engine ends the voice, so a decay needs to go no further.
constexpr double kDecayFloorDb = 70.0;
// A voice whose level has fallen this far has certainly ended (the floor, with a margin).
constexpr double kVoiceEndDb = 65.0;

double Ticks(double seconds) {
  if (!std::isfinite(seconds) || seconds < 0) return 0;
  return std::min(seconds, 200.0) * kEnvelopeTicksPerSecond;
}

}  // namespace

VolumeEnvelope ZoneEnvelope(const FontZone& z) {
  VolumeEnvelope e;
  e.attackSeconds = z.attackSeconds;
  e.holdSeconds = z.holdSeconds;
  e.decaySeconds = z.decaySeconds;
  e.sustainCb = z.sustainCb;
  e.releaseSeconds = z.releaseSeconds;
  return e;
}

EnvelopeFields ConvertEnvelope(const VolumeEnvelope& env, bool forDrum) {
  EnvelopeFields f;

  // An attack shorter than two ticks makes no linear step; start at full level instead.
  const int attack = static_cast<int>(std::lround(Ticks(env.attackSeconds)));
  if (!forDrum && attack >= 2) {
    // The engine adds the truncated step each tick: take a whole step, then the tick count
    // that brings the level closest to 16384 with it.
    const int rise = kEnvelopeUnityLevel - 1;
    const int step =
        std::max(rise / (kMaxAttackTicks - 1),
                 static_cast<int>(std::lround(static_cast<double>(rise) /
                                              (std::min(attack, kMaxAttackTicks) - 1))));
    f.attackTicks = 1 + static_cast<int32_t>(std::lround(static_cast<double>(rise) / step));
    f.attackStep = static_cast<float>(step);
  }

  const double sustainDb = std::clamp(env.sustainCb, 0, 1440) / 10.0;
  const double targetDb = forDrum ? kDecayFloorDb : std::min(sustainDb, kDecayFloorDb);
  if (sustainDb > 0) {
    const double decayTicks = std::max(Ticks(env.decaySeconds), 1.0);
    // The engine has no hold stage: the decay starts at once and reaches its target when hold
    // and decay together would.
    const double holdTicks = Ticks(env.holdSeconds);
    const double dbPerTick = targetDb / (holdTicks + targetDb / (kFullRangeDb / decayTicks));
    // Decay entered at note start makes one step fewer than decay entered from the attack.
    double steps = std::round(targetDb / dbPerTick) + (f.attackTicks == 0 ? 1 : 0);
    if (steps > kMaxStageTicks) {
      f.decayTicks = kMaxStageTicks;
      f.decayStep = static_cast<float>(-dbPerTick);
    } else {
      f.decayTicks = static_cast<int32_t>(std::max(steps, f.attackTicks == 0 ? 2.0 : 1.0));
      const int made = f.decayTicks - (f.attackTicks == 0 ? 1 : 0);
      f.decayStep = static_cast<float>(-targetDb / made);
    }
  } else if (f.attackTicks != 0) {
    // An attack with no decay would end the voice when it is over: hold the level instead.
    f.decayTicks = 1;
    f.decayStep = 0;
  }

  const double releaseTicks = std::max(Ticks(env.releaseSeconds), 1.0);
  f.releaseStep = static_cast<float>(std::max(-kFullRangeDb / releaseTicks, -kFullRangeDb));
  return f;
}

double LongestSoundingTicks(const EnvelopeFields& f, bool forDrum) {
  // A release falls from at most full level, and its stage too ends after the open-ended count.
  const double release =
      f.releaseStep < 0 ? std::min(kDecayFloorDb / -f.releaseStep, double{kOpenEndedStageTicks})
                        : double{kOpenEndedStageTicks};
  // Drum voices end at their first stage change; a melodic voice only where its decay has
  // brought it below the floor (decay entered at note start makes one step fewer).
  double untilReleased;
  if (forDrum) {
    untilReleased = f.decayTicks != 0 ? f.decayTicks : kOpenEndedStageTicks;
  } else if (static_cast<double>(f.decayTicks - 1) * -f.decayStep >= kVoiceEndDb) {
    untilReleased = static_cast<double>(f.attackTicks) + f.decayTicks;
  } else {
    return std::numeric_limits<double>::infinity();
  }
  return untilReleased + release;
}
