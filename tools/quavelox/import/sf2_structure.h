// Checks a SoundFont 2 file's RIFF layout and preset data, byte by byte, before libgig reads it,
// and extracts what libgig 4.3 does not keep: the raw generators of every zone (initial
// attenuation, scale tuning, sample address offsets, sample modes) and the sample headers.
//
// libgig trusts the file: a missing chunk, a bag index past its table or a LIST shorter than its
// type makes it read wild memory. Everything it would dereference is checked here first, so a
// file that passes can be handed to it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// SoundFont generator numbers used by the importer.
enum Sf2Generator : int {
  kGenStartAddrsOffset = 0,
  kGenEndAddrsOffset = 1,
  kGenStartloopAddrsOffset = 2,
  kGenEndloopAddrsOffset = 3,
  kGenStartAddrsCoarseOffset = 4,
  kGenInitialFilterFc = 8,
  kGenInitialFilterQ = 9,
  kGenEndAddrsCoarseOffset = 12,
  kGenInstrument = 41,
  kGenKeyRange = 43,
  kGenVelRange = 44,
  kGenStartloopAddrsCoarseOffset = 45,
  kGenInitialAttenuation = 48,
  kGenEndloopAddrsCoarseOffset = 50,
  kGenSampleId = 53,
  kGenSampleModes = 54,
  kGenScaleTuning = 56,
  kGenCount = 60,  // generators 0..59; higher numbers are skipped
};

// The generators of one zone: the last value of each generator in the zone, as libgig applies them.
struct Sf2Generators {
  int16_t value[kGenCount] = {};
  uint64_t present = 0;
  uint16_t modulators = 0;  // the zone's modulator records, which the bank has no place for
  bool Has(int gen) const { return (present >> gen) & 1; }
};

// The zones of one preset or instrument in libgig's order: a first zone without an instrument
// (sample) generator is the global zone when more follow; other zones without one are dropped.
struct Sf2ZoneList {
  bool hasGlobal = false;
  Sf2Generators global;
  std::vector<Sf2Generators> zones;
};

// The value of `gen` for zone `zone`: its own, else the global zone's, else `fallback`.
int ZoneGenerator(const Sf2ZoneList& list, size_t zone, int gen, int fallback);

// One sample header (shdr record), positions in sample points of the smpl chunk.
struct Sf2SampleHeader {
  std::string name;
  uint32_t start = 0, end = 0, startLoop = 0, endLoop = 0;
  uint32_t sampleRate = 0;
  uint8_t originalPitch = 60;
  int8_t pitchCorrection = 0;
  uint16_t sampleLink = 0;
  uint16_t sampleType = 0;
  bool dataInside = false;  // start <= end and end lies inside the smpl chunk
};

constexpr uint16_t kSf2MonoSample = 1, kSf2RightSample = 2, kSf2LeftSample = 4;

struct Sf2Structure {
  std::vector<Sf2ZoneList> presets;      // every phdr record but the terminal one
  std::vector<Sf2ZoneList> instruments;  // every inst record but the terminal one
  std::vector<Sf2SampleHeader> samples;  // every shdr record but the terminal one
  size_t smplOffset = 0;                 // byte offset of the smpl data in the file
  uint32_t smplSamples = 0;              // 16-bit sample points in the smpl chunk
};

// Largest SoundFont the importer reads.
constexpr size_t kMaxSoundFontBytes = size_t{1} << 30;

// Checks `data` (the whole file) and fills `out`. On failure returns false with a one-line
// reason in `error`.
bool CheckSf2Structure(const uint8_t* data, size_t size, Sf2Structure* out, std::string* error);

// The 16-bit sample point `index` of the smpl chunk; the caller keeps index < smplSamples.
inline int16_t Sf2SamplePoint(const uint8_t* file, const Sf2Structure& s, uint32_t index) {
  const uint8_t* p = file + s.smplOffset + 2 * static_cast<size_t>(index);
  return static_cast<int16_t>(p[0] | (p[1] << 8));
}
