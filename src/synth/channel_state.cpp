// The channel tables and their resets.
#include "synth/channel_state.h"

ChannelState channelStates[kChannelCount];

void ResetChannels() {
  for (ChannelState& c : channelStates)
    c = ChannelState{64, 127, 127, 0, 0};
}

void ResetChannel(uint8_t channel) {
  if (channel >= kChannelCount) return;
  ChannelState& c = channelStates[channel];
  c.volume = 127;
  c.pan = 64;
  c.sustain = 0;
}
