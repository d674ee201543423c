// Builds small SoundFont 2 files in memory for the importer's tests and fuzz seeds: samples,
// instruments and presets with their generators, laid out as a real editor writes them.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct TestGen {
  uint16_t oper;
  uint16_t amount;
};
inline TestGen Gen(uint16_t oper, int amount) {
  return {oper, static_cast<uint16_t>(amount)};
}
inline TestGen KeyRange(int lo, int hi) {
  return {43, static_cast<uint16_t>(lo | (hi << 8))};
}
inline TestGen VelRange(int lo, int hi) {
  return {44, static_cast<uint16_t>(lo | (hi << 8))};
}
inline TestGen SampleId(int i) {
  return {53, static_cast<uint16_t>(i)};
}
inline TestGen InstrumentId(int i) {
  return {41, static_cast<uint16_t>(i)};
}
inline TestGen Looping() {
  return {54, 1};
}

struct TestSample {
  std::string name = "sample";
  std::vector<int16_t> data;
  uint32_t rate = 22050;
  uint8_t root = 60;
  int8_t correction = 0;
  uint32_t loopStart = 0, loopEnd = 0;  // relative to the sample's first point; end exclusive
  uint16_t type = 1;                    // 1 mono, 2 right, 4 left
  uint16_t link = 0;
};

struct TestZone {
  std::vector<TestGen> gens;  // ends with SampleId (instrument) or InstrumentId (preset)
  uint16_t modulators = 0;    // modulator records of the zone (all zero: no source, no amount)
};

struct TestInstrument {
  std::string name = "instrument";
  std::vector<TestZone> zones;
};

struct TestPreset {
  std::string name = "preset";
  uint16_t program = 0, bank = 0;
  std::vector<TestZone> zones;
};

struct TestFont {
  std::vector<TestSample> samples;
  std::vector<TestInstrument> instruments;
  std::vector<TestPreset> presets;
};

std::vector<uint8_t> BuildSoundFont(const TestFont& font);

// Offset of the data of the first chunk with this id ("pbag", "smpl", ...), or 0.
size_t ChunkDataOffset(const std::vector<uint8_t>& file, const char* id);

// A sine of `cycles` whole periods over `length` points, at amplitude `peak`.
std::vector<int16_t> SineCycles(size_t length, double cycles, double peak = 20000);

// One preset on program `program` of `bank` playing instrument `instrument` over all keys.
TestPreset WholePreset(uint16_t program, uint16_t bank, int instrument);
