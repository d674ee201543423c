/*
 * Chooses how far each unit is degraded so that the sounds together stay below the capacity.
 * ChooseGrades bisects over the share, and ChooseAtShare turns each share tried into one rung per
 * unit and a total of distinct samples. PlansThatFit is a separate greedy pass over plans already
 * chosen.
 */
#include "import/memory_fit.h"

#include <algorithm>
#include <map>

namespace {

// The grades of every unit at `share`, and what they store.
FitChoice ChooseAtShare(const std::vector<std::vector<const UnitPlan*>>& options,
                        const std::vector<std::vector<int64_t>>& charged, int64_t share) {
  FitChoice choice;
  choice.share = share;
  std::vector<const UnitPlan*> plans;
  for (size_t u = 0; u < options.size(); ++u) {
    int rung = 0;
    for (size_t r = 0; r < options[u].size(); ++r) {
      if (!options[u][r]) continue;
      rung = static_cast<int>(r);
      // With charges of 900, 500 and 200, a share of 600 stops at rung 1; a share of 100 stops
      // nowhere and leaves the last usable rung, 2.
      if (charged[u][r] <= share) break;
    }
    choice.rung.push_back(rung);
    plans.push_back(options[u][static_cast<size_t>(rung)]);
  }
  choice.samples = DistinctStoredSamples(plans);
  return choice;
}

}  // namespace

FitChoice ChooseGrades(const std::vector<std::vector<const UnitPlan*>>& options, int64_t capacity) {
  std::vector<std::vector<int64_t>> charged(options.size());
  int64_t largest = 0;
  for (size_t u = 0; u < options.size(); ++u) {
    for (const UnitPlan* plan : options[u])
      charged[u].push_back(plan ? DistinctStoredSamples({plan}) : 0);
    largest = std::max(largest, charged[u][0]);
  }
  FitChoice low = ChooseAtShare(options, charged, 0);
  if (low.samples >= capacity) return low;
  low.fits = true;
  // `low` fits and a share of `high` or more doesn't need fitting at all.
  int64_t high = largest + 1;
  // `low` is replaced only by a choice whose total was measured below capacity, so the result fits
  // whichever way the search goes.
  while (high - low.share > 1) {
    const int64_t mid = low.share + (high - low.share) / 2;
    FitChoice tried = ChooseAtShare(options, charged, mid);
    if (tried.samples < capacity) {
      low = std::move(tried);
      low.fits = true;
    } else {
      high = mid;
    }
  }
  return low;
}

std::vector<bool> PlansThatFit(const std::vector<const UnitPlan*>& plans, int64_t capacity) {
  std::map<decltype(SoundPlan().Key()), int64_t> stored;
  int64_t total = 0;
  std::vector<bool> fit;
  for (const UnitPlan* plan : plans) {
    int64_t added = 0;
    // Held apart from `stored` until the plan is accepted; otherwise a refused plan's sounds would
    // count as already paid for in later plans.
    std::map<decltype(SoundPlan().Key()), int64_t> fresh;
    for (const SoundPlan& sound : plan->sounds)
      if (!stored.count(sound.Key()) && fresh.emplace(sound.Key(), sound.storedLength).second)
        added += sound.storedLength;
    fit.push_back(total + added < capacity);
    if (!fit.back()) continue;
    total += added;
    stored.insert(fresh.begin(), fresh.end());
  }
  return fit;
}
