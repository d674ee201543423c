// Per-voice tiles of short loops, laid out as far as the render has needed so far.
#include "synth/loop_tiles.h"

#include <algorithm>
#include <cstring>

const int16_t* LoopTileFor(LoopTiles& tiles, int i, const int16_t* samples, uint64_t first,
                           uint32_t period, uint32_t need) {
  LoopTileKey& key = tiles.keys[i];
  int16_t* data = tiles.tiles[i];
  if (key.samples != samples || key.first != first || key.period != period) {
    key.samples = samples;
    key.first = first;
    key.period = period;
    key.length = 0;
    key.periodic = samples[first] == samples[first + period];
  }
  if (!key.periodic || period == 0) return nullptr;
  need = std::min(need, kLoopTileSamples);
  while (key.length < need) {
    // Straight from the block for the first period, then from the tile itself, doubling.
    const int16_t* from;
    uint32_t count;
    if (key.length < period) {
      from = samples + first + key.length;
      count = std::min(period, need) - key.length;
    } else {
      const uint32_t whole = key.length / period * period;
      from = data + key.length - whole;
      count = std::min(whole, need - key.length);
    }
    std::memcpy(data + key.length, from, count * sizeof(int16_t));
    key.length += count;
  }
  return data;
}

void ForgetLoopTiles(LoopTiles& tiles) {
  for (LoopTileKey& key : tiles.keys)
    key.samples = nullptr;
}
