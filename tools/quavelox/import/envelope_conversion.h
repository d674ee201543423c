// Converts a SoundFont volume envelope (seconds and centibels) into the engine's envelope
// fields: a linear attack from level 1 to 16384, a decay in decibels per tick to the sustain
// level, and a release in decibels per tick, with one tick = 32 frames at 22050 Hz.
#pragma once

#include <cstdint>

#include "bank/region.h"
#include "import/sf2_reader.h"
#include "units.h"

struct VolumeEnvelope {
  double attackSeconds = 0, holdSeconds = 0, decaySeconds = 0, releaseSeconds = 0;
  int sustainCb = 0;  // attenuation of the sustain level in centibels
};

struct EnvelopeFields {
  int32_t attackTicks = 0, decayTicks = 0;
  float attackStep = 0, decayStep = 0, releaseStep = 0;
};

// The volume envelope of a zone as the SoundFont states it.
VolumeEnvelope ZoneEnvelope(const FontZone& z);

// The longest attack the engine can rise through: its truncated step must stay at least 9,
// or the level after the first tick (1 + step) is below the end threshold of 10.
constexpr int kMaxAttackTicks = 1 + (kEnvelopeUnityLevel - 1) / 9;

// `forDrum`: drum voices end at their first stage change, so an attack would cut them off and a
// decay that stops short of silence would end them with a click; a drum decay fades out.
EnvelopeFields ConvertEnvelope(const VolumeEnvelope& env, bool forDrum);

// The most envelope ticks a voice playing `f` can last from its note-on, however and whenever its
// note is released; infinity when a held note can sound for ever.
double LongestSoundingTicks(const EnvelopeFields& f, bool forDrum);

// Writes the five envelope fields into a Region.
inline void ApplyEnvelope(const EnvelopeFields& f, Region* r) {
  r->attackTicks = f.attackTicks;
  r->decayTicks = f.decayTicks;
  r->attackStep = f.attackStep;
  r->decayStep = f.decayStep;
  r->releaseStep = f.releaseStep;
}
