// Per-voice tiles of short loops, laid out as far as the render has needed so far.
#include "synth/loop_tiles.h"

#include <algorithm>
#include <cstring>

#include "synth/voice_pool.h"

namespace {
struct LoopTile {
  const int16_t* samples;  // the block the tile was cut from; null: no tile
  uint64_t first;
  uint32_t period;
  uint32_t length;  // samples laid out so far
  bool periodic;    // sample first equals sample first + period: the tile is exact
  alignas(64) int16_t data[kLoopTileSamples];
};

// 16 KB a voice, touched only as far as tiles have been laid out.
LoopTile tiles[kVoiceCount];
}  // namespace

const int16_t* LoopTileFor(int i, const int16_t* samples, uint64_t first, uint32_t period,
                           uint32_t need) {
  LoopTile& t = tiles[i];
  if (t.samples != samples || t.first != first || t.period != period) {
    t.samples = samples;
    t.first = first;
    t.period = period;
    t.length = 0;
    t.periodic = samples[first] == samples[first + period];
  }
  if (!t.periodic || period == 0) return nullptr;
  need = std::min(need, kLoopTileSamples);
  while (t.length < need) {
    // Straight from the block for the first period, then from the tile itself, doubling.
    const int16_t* from;
    uint32_t count;
    if (t.length < period) {
      from = samples + first + t.length;
      count = std::min(period, need) - t.length;
    } else {
      const uint32_t whole = t.length / period * period;
      from = t.data + t.length - whole;
      count = std::min(whole, need - t.length);
    }
    std::memcpy(t.data + t.length, from, count * sizeof(int16_t));
    t.length += count;
  }
  return t.data;
}

void ForgetLoopTiles() {
  for (LoopTile& t : tiles)
    t.samples = nullptr;
}
