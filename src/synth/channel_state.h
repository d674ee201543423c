// Per-channel controller state of the 16 MIDI channels, read by note start and by amplitude
// modulation, written by the message handlers.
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

// Zero until the first ResetChannels. Accessed only with engineMutex held (or single-threaded).
extern ChannelState channelStates[kChannelCount];

// All channels to pan 64, volume 127, expression 127, pedal up, program 0. Changes no voice.
void ResetChannels();
// Controller 121: volume 127, pan 64, pedal up; expression, program and held voices stay.
void ResetChannel(uint8_t channel);
