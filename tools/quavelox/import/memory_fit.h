// The memory fitting's choice of grades: every unit (a program or a drum key) gets an equal
// share of the sample memory; a unit whose plain sounds need more than the share takes the
// first grade of the fitting ladder that fits it, and the share is made as large as the memory
// allows. So only the largest units are degraded, the largest the most, and a unit that fits
// its share keeps its plain sounds.
#pragma once

#include <cstdint>
#include <vector>

#include "import/preset_conversion.h"

struct FitChoice {
  bool fits = false;
  int64_t share = 0;      // samples a unit may store before it is degraded
  int64_t samples = 0;    // distinct stored samples of the choice
  std::vector<int> rung;  // per unit, the index into its options
};

// `options[u][r]` is unit u's plan at ladder grade r, or nullptr where that grade can't be used
// for it; `options[u][0]` is never nullptr. The choice stores fewer than `capacity` samples;
// when even every unit's last usable grade doesn't, `fits` is false and each takes that grade.
FitChoice ChooseGrades(const std::vector<std::vector<const UnitPlan*>>& options, int64_t capacity);

// Which of `plans`, stored in order, fit fewer than `capacity` samples: each that would
// overflow the memory is left out and the next tried.
std::vector<bool> PlansThatFit(const std::vector<const UnitPlan*>& plans, int64_t capacity);
