/*
 * Walks the program map and the drum map to the regions they name and gathers each violation as a
 * line of text, going on after a fault where the remaining checks still make sense. Melodic and
 * drum regions share the envelope and sample checks; melodic ones also have the starting step
 * worked out for each key they serve. Instrument regions are marked as the walk reaches them, so
 * those left over can be reported at the end.
 */
#include "banks/bank_check.h"

#include <cmath>

#include "synth/pitch_tables.h"
#include "units.h"

namespace {

std::string Where(const char* kind, size_t index) {
  return std::string(kind) + " region " + std::to_string(index) + ": ";
}

// A region that does not loop is held only to the stage lengths and finite steps; the level and
// modulation rules after the early return concern looped sounds.
void CheckEnvelope(const Region& r, const std::string& where, std::vector<std::string>* out) {
  if (r.attackTicks < 0 || r.attackTicks > kMaxStageTicks || r.decayTicks < 0 ||
      r.decayTicks > kMaxStageTicks)
    out->push_back(where + "stage length outside 0..32767");
  if (!std::isfinite(r.attackStep) || !std::isfinite(r.decayStep) || !std::isfinite(r.releaseStep))
    out->push_back(where + "envelope step not finite");
  if (!r.looped) return;
  // The last attack level is 1 + (attackTicks - 1) * step. With 5 ticks a step of 4096 reaches
  // 16385 and passes, while 8192 reaches 32769 and is reported.
  if (r.attackTicks >= 2) {
    const double step = std::trunc(r.attackStep);
    // 1 + trunc(step) below 10 ends the voice at its first tick; past 32767 the level wraps.
    if (step < kEnvelopeFloorLevel - 1 || 1 + (r.attackTicks - 1) * step > 32767)
      out->push_back(where + "attack step ends or wraps the voice");
  }
  if (r.attackTicks != 0 && r.decayTicks == 0)
    out->push_back(where + "attack without decay ends the voice after its attack");
  // A decay step of zero passes, but a release step must be below zero.
  if (r.decayStep > 0 || r.releaseStep >= 0 || r.releaseStep < -1000)
    out->push_back(where + "decay or release step of the wrong sign");
  if (r.lfoFlags != 0 && (r.lfoInterval < 1 || r.lfoInterval > 4095))
    out->push_back(where + "modulation interval outside 1..4095");
}

void CheckSamples(const Region& r, size_t sampleCount, const std::string& where,
                  std::vector<std::string>* out) {
  // Summed in 64 bits so that a large sampleStart cannot wrap round to a small index and pass. A
  // start of 1000 with loopEnd 499 reads up to index 1500 and needs at least 1501 samples.
  const uint64_t last = uint64_t{r.sampleStart} + r.loopEnd + 1;  // the guard sample read
  if (last >= sampleCount || last >= kAddressableSamples) {
    out->push_back(where + "reads past the sample file or the 32-bit positions");
    return;
  }
  if (!r.looped) return;
  // The order is tested first, so the length is never taken from a reversed loop. Both ends count:
  // 0 to 63 is 64 samples, the shortest that passes.
  if (r.loopStart > r.loopEnd || r.loopEnd - r.loopStart + 1 < kMinLoopSamples)
    out->push_back(where + "loop shorter than the largest step");
  // A wrap lands one loop length back and interpolates from the sample before loopStart.
  if (uint64_t{r.sampleStart} + r.loopStart < 1)
    out->push_back(where + "loop starts at the first sample of the file");
}

}  // namespace

// The range test comes before the lookups, so neither table is asked for an entry outside its
// limits.
int32_t MelodicStep(int key, int rootKey, int fineTune) {
  const int d = key - rootKey;
  if (d < kMinKeyDistance || d > kMaxKeyDistance || fineTune < kMinFineTune ||
      fineTune > kMaxFineTune)
    return -1;
  // Both factors are scaled by 1024, and the shift takes one scale out again: 2048 times 1024
  // gives 2048, two samples per output frame.
  const uint32_t step = (uint32_t{SemitoneStep(d)} * FineTuneFactor(fineTune)) >> 10;
  return step > 65535 ? -1 : static_cast<int32_t>(step);
}

std::vector<std::string> CheckBankImage(const BankImage& bank) {
  std::vector<std::string> out;
  const size_t n = bank.instrumentRegions.size(), m = bank.drumRegions.size();
  if (n > kMaxRegionRecords || m > kMaxRegionRecords) out.push_back("too many regions");

  std::vector<bool> reached(n, false);
  for (int p = 0; p < kProgramMapEntries; ++p) {
    const int16_t first = bank.programMap[p];
    if (first == -1) continue;
    if (first < 0 || static_cast<size_t>(first) >= n) {
      out.push_back("program " + std::to_string(p) + ": map entry outside the regions");
      continue;
    }
    // Regions of one program lie side by side, so looking at the one just before is enough to see
    // that the entry points into the middle of a run.
    if (first > 0 && bank.instrumentRegions[first - 1].program == p)
      out.push_back("program " + std::to_string(p) + ": map entry is not its first region");
    // With keyHigh 59 and then 127, the first region is checked for keys 0 to 59 and the second
    // for 60 to 127.
    int lowestKey = 0;  // the first region also serves every key below its range
    for (size_t i = static_cast<size_t>(first); i < n && bank.instrumentRegions[i].program == p;
         ++i) {
      const Region& r = bank.instrumentRegions[i];
      const std::string where = Where("instrument", i);
      reached[i] = true;
      if (r.keyHigh < lowestKey || r.keyHigh > 127) {
        out.push_back(where + "keyHigh not ascending");
        // The rest of this run stays unmarked, so its regions are also listed as reached by no
        // program.
        break;
      }
      for (int key = lowestKey; key <= r.keyHigh; ++key) {
        if (MelodicStep(key, r.rootKey, r.fineTune) < 0) {
          out.push_back(where + "key " + std::to_string(key) + " leaves the pitch tables");
          break;
        }
      }
      lowestKey = r.keyHigh + 1;
      CheckEnvelope(r, where, &out);
      CheckSamples(r, bank.samples.size(), where, &out);
    }
  }
  for (size_t i = 0; i < n; ++i)
    if (!reached[i]) out.push_back(Where("instrument", i) + "reached by no program");

  for (int key = 0; key < kDrumMapEntries; ++key) {
    const int16_t index = bank.drumMap[key];
    if (index == -1) continue;
    if (index < 0 || static_cast<size_t>(index) >= m) {
      out.push_back("drum key " + std::to_string(key) + ": map entry outside the regions");
      continue;
    }
    // Several keys may name the same region; it is then checked for each, and its lines can
    // repeat.
    const Region& r = bank.drumRegions[index];
    const std::string where = Where("drum", static_cast<size_t>(index));
    const int d = key - r.rootKey;
    if (d < kMinKeyDistance || d > kMaxKeyDistance)
      out.push_back(where + "key " + std::to_string(key) + " leaves the pitch table");
    CheckEnvelope(r, where, &out);
    CheckSamples(r, bank.samples.size(), where, &out);
  }
  return out;
}
