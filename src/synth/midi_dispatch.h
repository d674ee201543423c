// Decoding of the MIDI message word and the controller, program and pitch-bend handlers.
#pragma once

#include <cstdint>

// One message word: status in bits 0-7, data bytes in bits 8-15 and 16-23. Called with
// engineMutex held. Messages with a data byte of 128 or more are dropped as malformed.
void DispatchMidiMessage(uint32_t message);

void ControlChange(uint8_t channel, uint8_t controller, uint8_t value);
void ProgramChange(uint8_t channel, uint8_t program);
void PitchBend(uint8_t channel, uint8_t msb);
// Replaces voiceStep of every non-free voice of the channel with its bent base step.
void ApplyBend(uint8_t channel, uint8_t msb);
