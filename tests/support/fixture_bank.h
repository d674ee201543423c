// Builds small sound banks in code for tests: describe programs, drum keys, Regions and samples,
// then take the bytes of "DLSTable.DAT" and "DLSWave.dat" or write both into a directory.
//
//   FixtureBank bank;
//   uint32_t start = bank.AddSamples({0, 1000, 2000, 1000, 0, -1000, -2000, -1000});
//   bank.AddProgram(0, {LoopedRegion(start, 0, 7, 60)});        // program 0, every key
//   bank.AddDrum(36, OneShotRegion(start, 7, 36));               // drum key 36
//   bank.WriteTo(dir.path());                                    // then LoadDls() from there
//
// The fields are public so a test can also craft odd tables (a map entry past the records, a
// program whose Regions are out of order) before taking the bytes; bank/table_layout.h gives
// the offsets for tests that cut or patch a table.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "bank/region.h"
#include "bank/table_layout.h"

// A one-shot sound from `sampleStart` to `sampleStart + lastSample`, recorded at `rootKey`.
Region OneShotRegion(uint32_t sampleStart, uint32_t lastSample, uint8_t rootKey,
                     uint8_t keyHigh = 127);
// A looped sound with an envelope that starts in sustain (no attack, no decay) and releases by
// 6 dB per tick; no modulation.
Region LoopedRegion(uint32_t sampleStart, uint32_t loopStart, uint32_t loopEnd, uint8_t rootKey,
                    uint8_t keyHigh = 127);

struct FixtureBank;
// Ten sine periods in a 501-sample loop, at an amplitude of 12000: key 69, its root, plays
// 440.1 Hz (program 0).
FixtureBank SineBank();
// A constant 8000 in a 64-sample loop at key 60 (program 0): a bank the tool's command tests
// play when what sounds doesn't matter.
FixtureBank SteadyLoopBank();
// A looped 501-sample sawtooth-like wave recorded at key 60 (program 0): every other key takes
// the interpolating path. The tick benchmarks' bank.
FixtureBank RampLoopBank();

struct FixtureBank {
  std::vector<int16_t> programMap =
      std::vector<int16_t>(kProgramMapEntries, -1);  // index into instruments
  std::vector<uint8_t> spareTable = std::vector<uint8_t>(kSpareTableBytes, 0);
  std::vector<Region> instruments;
  std::vector<uint8_t> keyTrack = std::vector<uint8_t>(kKeyTrackBytes, 0);
  std::vector<int16_t> drumMap = std::vector<int16_t>(kDrumMapEntries, -1);  // index into drums
  std::vector<Region> drums;
  std::vector<int16_t> samples;

  // Appends samples to the sample file; returns the index of the first, for sampleStart.
  uint32_t AddSamples(const std::vector<int16_t>& more);
  // Appends a program's Regions (give them in ascending keyHigh), sets their `program` field
  // and maps the program to the first. Returns the index of the first Region.
  int16_t AddProgram(uint8_t program, const std::vector<Region>& regions);
  // Appends a drum Region and maps `key` to it. Returns its index.
  int16_t AddDrum(uint8_t key, const Region& region);

  std::vector<uint8_t> TableBytes() const;
  std::vector<uint8_t> WaveBytes() const;
  // Writes "DLSTable.DAT" and "DLSWave.dat" into `directory`.
  void WriteTo(const std::string& directory) const;
};
