// A sound bank in memory, as the two bank files hold it: the program and drum maps, the two
// Region arrays and the samples. The importer builds one; `quavelox bank` reads one.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "bank/bank_loader.h"  // the two file names
#include "bank/region.h"
#include "bank/sound_bank.h"

// Output rate of the engine and its envelope tick.
constexpr double kOutputRate = 22050.0;
constexpr int kFramesPerEnvelopeTick = 32;
constexpr double kEnvelopeTicksPerSecond = kOutputRate / kFramesPerEnvelopeTick;
// Envelope level of 0 dB, and the level below which the engine ends a voice.
constexpr int kEnvelopeFullLevel = 16384;
constexpr int kEnvelopeEndLevel = 10;
constexpr int kMaxStageTicks = 32767;
// The largest region count a table file's signed 16-bit counts allow.
constexpr int kMaxRegionRecords = 32767;
constexpr int kMelodicPrograms = 128;

struct BankImage {
  int16_t programMap[kProgramMapEntries];
  int16_t drumMap[kDrumMapEntries];
  std::vector<Region> instrumentRegions;
  std::vector<Region> drumRegions;
  std::vector<int16_t> samples;

  BankImage() {
    for (int16_t& e : programMap)
      e = -1;
    for (int16_t& e : drumMap)
      e = -1;
  }
};
