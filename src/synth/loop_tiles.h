// Short loops laid out end to end, one tile per voice, so that a render call whose frames pass
// a loop's end reads on in one straight run instead of splitting at every wrap.
//
// A wrap takes the position back by the loop's length, so a looped voice's frames read samples
// first .. last, where last is the loop's last sample and first the one before the loop's first
// (a frame just after a wrap interpolates from it). The tile repeats the `period` samples from
// first, which gives every frame of the unwrapped run the samples its wrapped position reads,
// provided sample first equals sample last: the frames before a wrap read last where the tile
// holds first. The banks the importer writes are made that way; other loops get no tile.
//
// Touched only by the render, under the engine mutex; forgotten whenever the voices are reset
// (a new SampleMemory), and keyed by the sample block besides.
#pragma once

#include <cstdint>

#include "synth/voice_pool.h"

// The longest run a tile holds, in samples.
constexpr uint32_t kLoopTileSamples = 8192;

// What a tile was cut from, apart from the samples themselves, so that forgetting every tile
// touches one small array and not a page of each tile.
struct LoopTileKey {
  const int16_t* samples;  // the block the tile was cut from; null: no tile
  uint64_t first;
  uint32_t period;
  uint32_t length;  // samples laid out so far
  bool periodic;    // sample first equals sample first + period: the tile is exact
};

// One engine's tiles: 16 KB a voice, touched only as far as tiles have been laid out.
struct LoopTiles {
  LoopTileKey keys[kVoiceCount];
  alignas(64) int16_t tiles[kVoiceCount][kLoopTileSamples];
};

// Voice i's tile of the loop of `period` samples after sample `first` of `samples`, laid out
// to at least `need` samples (at most kLoopTileSamples); null when the loop cannot be tiled.
// first + period must lie inside the block.
const int16_t* LoopTileFor(LoopTiles& tiles, int i, const int16_t* samples, uint64_t first,
                           uint32_t period, uint32_t need);

void ForgetLoopTiles(LoopTiles& tiles);
