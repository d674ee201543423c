// The per-voice modulation oscillator: vibrato on the pitch step, tremolo on the gains.
#pragma once

#include <cstdint>

#include "synth/channel_state.h"
#include "synth/voice_pool.h"

// One oscillator tick of the voice, run on its envelope ticks; the tremolo scales the gains its
// channel (in `channels`) gives the note.
void StepModulation(Voice& v, const ChannelTable& channels);

// The step and gains a voice plays with after one oscillator tick.
struct ModulatedTick {
  uint16_t step;
  uint8_t gainLeft, gainRight;
};

// `count` oscillator ticks of the voice in a row, leaving the voice exactly as `count`
// StepModulation calls do; after[k] is what it plays with after the k-th. The counter's place
// between multiples of the interval and the half period is carried from tick to tick, so a run
// divides once instead of twice a tick. The voice's state must not change between the ticks
// (a voice freed by its envelope stands still from the tick that freed it).
void StepModulationRun(Voice& v, const ChannelTable& channels, uint32_t count,
                       ModulatedTick* after);
