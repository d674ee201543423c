// Per-channel controller state of the 16 MIDI channels, written by the message handlers, and
// the note gains it gives, read by note start and by amplitude modulation.
#pragma once

#include <cstdint>

constexpr int kChannelCount = 16;
constexpr uint8_t kDrumChannel = 9;

struct ChannelState {
  uint8_t pan;         // 0 hard left .. 127 hard right
  uint8_t volume;      // controller 7
  uint8_t expression;  // controller 11
  uint8_t sustain;     // 1 while the pedal is down
  uint8_t program;     // last program change
};

// An engine's 16 channels (its Synth's, synth/synth_state.h): zero until the first
// ResetChannels, and accessed only under that engine's mutex.
using ChannelTable = ChannelState[kChannelCount];

// All channels to pan 64, volume 127, expression 127, pedal up, program 0. Changes no voice.
void ResetChannels(ChannelTable& channels);
// Controller 121: volume 127, pan 64, pedal up; expression, program and held voices stay.
void ResetChannel(ChannelTable& channels, uint8_t channel);

// Depth for velocity / 8.
int8_t VelocityDepth(uint8_t velocity);
// Gain of one side (0 left, 1 right; any other side gives 0) of a note on the channel, from
// its pan, volume and expression and the note's velocity.
uint8_t ChannelGain(const ChannelTable& channels, uint8_t channel, uint8_t side, uint8_t velocity);
