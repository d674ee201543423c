// The per-voice modulation oscillator: vibrato on the pitch step, tremolo on the gains.
#pragma once

#include <cstdint>

// One oscillator tick of voice i, run on the voice's envelope ticks.
void StepModulation(uint8_t i);
