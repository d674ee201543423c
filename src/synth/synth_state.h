// The synthesis state of one engine: its voices, its channels and the renderer's working
// memory. An engine holds one and guards it with its mutex (engine/engine.h); nothing here is
// shared between engines.
#pragma once

#include "synth/channel_state.h"
#include "synth/loop_tiles.h"
#include "synth/plane_kernels.h"
#include "synth/voice_pool.h"

struct Synth {
  VoicePool pool;
  ChannelTable channels;
  // The renderer's own: the planes a call adds every voice into, and the voices' loop tiles.
  MixPlanes planes;
  LoopTiles tiles;
};

// Frees every voice and forgets the loop tiles (the samples may be about to change).
inline void ResetVoicePool(Synth& synth) {
  ResetVoices(synth.pool);
  ForgetLoopTiles(synth.tiles);
}
