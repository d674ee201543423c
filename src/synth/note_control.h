// Note start and release: a note-on picks its Region and fills a voice; a note-off holds the
// voice for the sustain pedal or releases it.
#pragma once

#include <cstdint>

#include "bank/sound_bank.h"

struct Synth;

// Key and velocity below 128 (the dispatcher drops other data bytes). Velocity 0 is a note-off.
// A note plays from `bank`, the loaded bank; nothing plays from a bank not (fully) loaded.
void NoteOn(Synth& synth, uint8_t channel, uint8_t key, uint8_t velocity, const SoundBank& bank);
void NoteOff(Synth& synth, uint8_t channel, uint8_t key);

// The Region that sounds key on channel, whose program is `program`; false when there is none.
bool FindNoteRegion(uint8_t channel, uint8_t program, uint8_t key, const BankTable& table,
                    Region* region);
// True when the Region can be played for key without any read outside SampleMemory or the
// pitch tables.
bool RegionPlayable(const Region& region, uint8_t channel, uint8_t key, const BankSamples& samples);
