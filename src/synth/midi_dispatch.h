// Decoding of the MIDI message word and the controller, program and pitch-bend handlers.
#pragma once

#include <cstdint>

struct SoundBank;
struct Synth;

// The message word: status in bits 0-7, data bytes in bits 8-15 and 16-23.
constexpr uint32_t MidiWord(uint8_t status, uint8_t data1 = 0, uint8_t data2 = 0) {
  return status | (static_cast<uint32_t>(data1) << 8) | (static_cast<uint32_t>(data2) << 16);
}

// One message word to the synth; notes play from `bank`. Called with the engine's mutex held.
// Messages with a data byte of 128 or more are dropped as malformed.
void DispatchMidiMessage(Synth& synth, uint32_t message, const SoundBank& bank);

void ControlChange(Synth& synth, uint8_t channel, uint8_t controller, uint8_t value);
void ProgramChange(Synth& synth, uint8_t channel, uint8_t program);
void PitchBend(Synth& synth, uint8_t channel, uint8_t msb);
// Replaces the step of every non-free voice of the channel with its bent base step.
void ApplyBend(Synth& synth, uint8_t channel, uint8_t msb);
