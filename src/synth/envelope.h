// The four-stage amplitude envelope of looped voices, advanced once per 32-frame tick.
#pragma once

#include <cstdint>

// One tick of voice i's envelope; true when the level fell below the floor and the voice
// was ended.
bool EnvelopeTick(uint8_t i);
// Stage change when the current stage's ticks have run out.
void AdvanceEnvelopeStage(uint8_t i);

// Low 16 bits, as a signed number, of trunc(value); 0 for infinities and NaN.
int16_t TruncateToLow16(double value);
// trunc(16384 * 10^(db * 0.05)) kept to its low 16 bits.
int16_t LevelOfDb(double db);
