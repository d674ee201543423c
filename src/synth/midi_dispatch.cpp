// DispatchMidiMessage and its handlers.
#include "synth/midi_dispatch.h"

#include <cassert>

#include "synth/channel_state.h"
#include "synth/note_control.h"
#include "synth/pitch_tables.h"
#include "synth/voice_pool.h"

namespace {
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

void DispatchMidiMessage(uint32_t message, const SoundBank& bank) {
  const uint8_t status = static_cast<uint8_t>(message);
  const uint8_t type = status & 0xF0;
  const uint8_t channel = status & 0x0F;
  const uint8_t data1 = static_cast<uint8_t>(message >> 8);
  const uint8_t data2 = static_cast<uint8_t>(message >> 16);
  if (!IsDataByte(data1)) return;  // no status byte, or a malformed first data byte
  const bool twoDataBytes =
      type == kNoteOff || type == kNoteOn || type == kControlChange || type == kPitchBend;
  if (twoDataBytes && !IsDataByte(data2)) return;
  switch (type) {
    case kNoteOff:
      NoteOff(channel, data1);
      break;
    case kNoteOn:
      NoteOn(channel, data1, data2, bank);
      break;
    case kControlChange:
      ControlChange(channel, data1, data2);
      break;
    case kProgramChange:
      ProgramChange(channel, data1);
      break;
    case kPitchBend:
      PitchBend(channel, data2);
      break;
    default:  // key and channel pressure, system messages, and words without a status byte
      break;
  }
}

void ControlChange(uint8_t channel, uint8_t controller, uint8_t value) {
  assert(channel < kChannelCount);  // the status byte's low four bits
  ChannelState& c = channelStates[channel];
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
      if (value != 0) {
        c.sustain = 1;
        break;
      }
      c.sustain = 0;
      for (int i = 0; i < kVoiceCount; ++i) {
        if (voicePool.voices[i].channel == channel && voicePool.voices[i].state == kVoiceHeld) {
          ReleaseVoice(static_cast<uint8_t>(i));
        }
      }
      break;
    case kResetControllers:
      ResetChannel(channel);
      break;
    default:
      break;
  }
}

void ProgramChange(uint8_t channel, uint8_t program) {
  assert(channel < kChannelCount);
  channelStates[channel].program = program;
}

void PitchBend(uint8_t channel, uint8_t msb) {
  ApplyBend(channel, msb);
}

void ApplyBend(uint8_t channel, uint8_t msb) {
  if (msb >= kBendEntries) return;
  const uint32_t factor = BendFactor(msb);
  for (int i = 0; i < kVoiceCount; ++i) {
    const Voice& v = voicePool.voices[i];
    if (v.state != kVoiceFree && v.channel == channel) {
      voicePool.voiceStep[i] = static_cast<uint16_t>((factor * v.baseStep) >> 10);
    }
  }
}
