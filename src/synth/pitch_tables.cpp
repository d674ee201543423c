// The pitch tables, computed once when the library is loaded.
#include "synth/pitch_tables.h"

#include <array>
#include <cmath>

namespace {
// Both ends count, hence the + 1: -100..71 makes 172 entries.
constexpr int kSemitoneEntries = kSemitoneHighest - kSemitoneLowest + 1;
constexpr int kFineTuneEntries = kFineTuneHighest - kFineTuneLowest + 1;

template <int N>
std::array<uint16_t, N> PowerTable(int first, double stepsPerOctave) {
  std::array<uint16_t, N> table{};
  for (int i = 0; i < N; ++i) {
    // Key distance 71 gives 61858; 72 would give 65536, one more than uint16_t holds.
    table[i] = static_cast<uint16_t>(std::lround(1024.0 * std::exp2((first + i) / stepsPerOctave)));
  }
  return table;
}

const std::array<uint16_t, kSemitoneEntries> semitoneTable =
    PowerTable<kSemitoneEntries>(kSemitoneLowest, 12.0);
const std::array<uint16_t, kFineTuneEntries> fineTuneTable =
    PowerTable<kFineTuneEntries>(kFineTuneLowest, 1200.0);
// 384 steps per octave are 32 per semitone: entry 0 lies two semitones down, entry 64 is exactly
// 1024.
const std::array<uint16_t, kBendEntries> bendTable = PowerTable<kBendEntries>(-kBendCentre, 384.0);
}  // namespace

uint16_t SemitoneStep(int keyDistance) {
  // Distance -100 reads entry 0, distance 0 entry 100; the index is not checked.
  return semitoneTable[keyDistance - kSemitoneLowest];
}
uint16_t FineTuneFactor(int cents) {
  return fineTuneTable[cents - kFineTuneLowest];
}
uint16_t BendFactor(uint8_t msb) {
  return bendTable[msb];
}
