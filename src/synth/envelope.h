// The four-stage amplitude envelope of looped voices, advanced once per 32-frame tick.
#pragma once

#include <cstdint>

// One tick of voice i's envelope; true when the level fell below the floor and the voice
// was ended.
bool EnvelopeTick(uint8_t i);
// Stage change when the current stage's ticks have run out.
void AdvanceEnvelopeStage(uint8_t i);

// A decibel run: ticks in a decay or release stage with a nonzero step and no stage change
// among them. Its sums form a cheap serial chain while its level conversions are independent,
// so a caller can take the sums first, convert them together, then take the ticks; the voice
// ends up exactly as after the same EnvelopeTick calls.
//
// Ticks, at most limit, of the run that starts at voice i's next tick; 0 when that tick is not
// one.
uint32_t DecibelRunTicks(uint8_t i, uint32_t limit);
// The decibel sums of the run's first count ticks, the values EnvelopeTick would convert. The
// voice is not changed.
void DecibelRunSums(uint8_t i, uint32_t count, double* sums);
// Takes the run's ticks in order, levels[k] being the conversion of sums[k], until a level falls
// below the floor (*ended); returns the ticks taken, that one included. The caller then frees
// the voice, after the modulation of the ticks before that one, which would skip a freed voice.
uint32_t TakeDecibelRun(uint8_t i, const double* sums, const int16_t* levels, uint32_t count,
                        bool* ended);
