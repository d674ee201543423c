// The channel tables, their resets, and the note gains they give.
#include "synth/channel_state.h"

void ResetChannels(ChannelTable& channels) {
  for (ChannelState& c : channels)
    c = ChannelState{64, 127, 127, 0, 0};
}

void ResetChannel(ChannelTable& channels, uint8_t channel) {
  if (channel >= kChannelCount) return;
  ChannelState& c = channels[channel];
  c.volume = 127;
  c.pan = 64;
  c.sustain = 0;
}

namespace {
constexpr int8_t kVelocityCurve[16] = {0,  2,  6,  12,  24,  36,  48,  60,
                                       72, 84, 96, 108, 116, 120, 127, 127};
}

int8_t VelocityDepth(uint8_t velocity) {
  // Dispatch passes velocities below 128; the mask only keeps other callers inside the table.
  return kVelocityCurve[(velocity >> 3) & 15];
}

uint8_t ChannelGain(const ChannelTable& channels, uint8_t channel, uint8_t side, uint8_t velocity) {
  if (side > 1 || channel >= kChannelCount) return 0;
  const ChannelState& c = channels[channel];
  int32_t t = side == 0 ? 127 - c.pan : c.pan;
  // Three truncating divisions, one after another.
  t = (t * c.volume) / 128;
  t = (t * VelocityDepth(velocity)) / 128;
  t = (t * c.expression) / 128;
  return static_cast<uint8_t>(t);
}
