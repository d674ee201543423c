// Per-voice tiles of short loops, laid out as far as the render has needed so far.
#include "synth/loop_tiles.h"

#include <algorithm>
#include <cstring>

#include "synth/voice_pool.h"

namespace {
// What a tile was cut from, apart from the samples themselves, so that forgetting every tile
// touches one small array and not a page of each tile.
struct LoopTileKey {
  const int16_t* samples;  // the block the tile was cut from; null: no tile
  uint64_t first;
  uint32_t period;
  uint32_t length;  // samples laid out so far
  bool periodic;    // sample first equals sample first + period: the tile is exact
};

LoopTileKey keys[kVoiceCount];
// 16 KB a voice, touched only as far as tiles have been laid out.
alignas(64) int16_t tiles[kVoiceCount][kLoopTileSamples];
}  // namespace

const int16_t* LoopTileFor(int i, const int16_t* samples, uint64_t first, uint32_t period,
                           uint32_t need) {
  LoopTileKey& key = keys[i];
  int16_t* data = tiles[i];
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

void ForgetLoopTiles() {
  for (LoopTileKey& key : keys)
    key.samples = nullptr;
}
