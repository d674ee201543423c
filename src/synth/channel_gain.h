// Note gains from pan, volume, velocity and expression.
#pragma once

#include <cstdint>

// Depth for velocity / 8.
int8_t VelocityDepth(uint8_t velocity);
// Gain of one side (0 left, 1 right; any other side gives 0) of a note on the channel.
uint8_t ChannelGain(uint8_t channel, uint8_t side, uint8_t velocity);
