// A sound bank in memory, as the two bank files hold it: the program and drum maps, the two
// Region arrays and the samples. The importer builds one; `quavelox bank` reads one.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "bank/bank_loader.h"  // the two file names
#include "bank/region.h"
#include "bank/table_layout.h"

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
