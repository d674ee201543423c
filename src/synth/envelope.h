// The four-stage amplitude envelope of looped voices, advanced once per 32-frame tick.
#pragma once

#include <cstdint>

// One tick of voice i's envelope; true when the level fell below the floor and the voice
// was ended.
bool EnvelopeTick(uint8_t i);
// Stage change when the current stage's ticks have run out.
void AdvanceEnvelopeStage(uint8_t i);
