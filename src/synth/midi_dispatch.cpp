// DispatchMidiMessage and its handlers.
#include "synth/midi_dispatch.h"

#include "synth/note_control.h"
#include "synth/pitch_tables.h"
#include "synth/synth_state.h"

namespace {
// Matched against a status byte with its channel nibble cleared, so the low four bits of each
// value must stay zero.
enum MessageType : uint8_t {
  kNoteOff = 0x80,
  kNoteOn = 0x90,
  kControlChange = 0xB0,
  kProgramChange = 0xC0,
  kPitchBend = 0xE0,
};
enum Controller : uint8_t {
  kVolumeController = 7,
  kPanController = 10,
  kExpressionController = 11,
  kSustainController = 64,
  kResetControllers = 121,
};
constexpr uint8_t kStatusBit = 0x80;

bool IsDataByte(uint8_t byte) {
  return (byte & kStatusBit) == 0;
}
}  // namespace

void DispatchMidiMessage(Synth& synth, uint32_t message, const SoundBank& bank) {
  // The status sits in the lowest byte: 0x00643C90 is a note on for channel 0, key 60, velocity
  // 100.
  const uint8_t status = static_cast<uint8_t>(message);
  const uint8_t type = status & 0xF0;
  const uint8_t channel = status & 0x0F;
  const uint8_t data1 = static_cast<uint8_t>(message >> 8);
  const uint8_t data2 = static_cast<uint8_t>(message >> 16);
  if (!IsDataByte(data1)) return;  // no status byte, or a malformed first data byte
  const bool twoDataBytes =
      type == kNoteOff || type == kNoteOn || type == kControlChange || type == kPitchBend;
  // A program change has one data byte, so whatever its third byte holds does not reject it.
  if (twoDataBytes && !IsDataByte(data2)) return;
  switch (type) {
    case kNoteOff:
      NoteOff(synth, channel, data1);
      break;
    case kNoteOn:
      NoteOn(synth, channel, data1, data2, bank);
      break;
    case kControlChange:
      ControlChange(synth, channel, data1, data2);
      break;
    case kProgramChange:
      ProgramChange(synth, channel, data1);
      break;
    case kPitchBend:
      PitchBend(synth, channel, data2);
      break;
    default:  // key and channel pressure, system messages, and words without a status byte
      break;
  }
}

// The value is stored unchecked and must be below 128, as dispatch ensures: a pan of 200 would
// start ChannelGain's left side at 127 - 200 = -73.
void ControlChange(Synth& synth, uint8_t channel, uint8_t controller, uint8_t value) {
  if (channel >= kChannelCount) return;
  ChannelState& c = synth.channels[channel];
  switch (controller) {
    case kVolumeController:
      c.volume = value;
      break;
    case kPanController:
      c.pan = value;
      break;
    case kExpressionController:
      c.expression = value;
      break;
    case kSustainController:
      // Any nonzero value counts as pedal down, not just 64 and up.
      if (value != 0) {
        c.sustain = 1;
        break;
      }
      c.sustain = 0;
      for (Voice& v : synth.pool.voices) {
        if (v.channel == channel && v.state == kVoiceHeld) ReleaseVoice(v);
      }
      break;
    case kResetControllers:
      // This clears the pedal flag but releases nothing; the pedal-up loop above ignores the old
      // flag, so a later controller 64 of value 0 still ends the held voices.
      ResetChannel(synth.channels, channel);
      break;
    default:
      break;
  }
}

void ProgramChange(Synth& synth, uint8_t channel, uint8_t program) {
  if (channel < kChannelCount) synth.channels[channel].program = program;
}

void PitchBend(Synth& synth, uint8_t channel, uint8_t msb) {
  ApplyBend(synth, channel, msb);
}

void ApplyBend(Synth& synth, uint8_t channel, uint8_t msb) {
  if (msb >= kBendEntries) return;
  const uint32_t factor = BendFactor(msb);
  for (Voice& v : synth.pool.voices) {
    if (v.state != kVoiceFree && v.channel == channel) {
      // The factor has a 10-bit fraction: 2048 turns a base step of 1024 into 2048. Starting from
      // baseStep keeps successive bends from compounding.
      v.step = static_cast<uint16_t>((factor * v.baseStep) >> 10);
    }
  }
}
