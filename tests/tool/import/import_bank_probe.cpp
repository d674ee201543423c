/*
 * Imports a font through a real file on disk, then reads the resulting bank back as regions,
 * samples and pitches. Pitch takes two stages: a loop function measures the frequency at step
 * 1024, and PlayedFrequency scales it by the key's step.
 */
#include "tool/import/import_bank_probe.h"

#include <gtest/gtest.h>

#include <cmath>

#include "banks/bank_check.h"
#include "import/sf2_import.h"
#include "support/temp_dir.h"
#include "units.h"

Imported ImportFont(const TestFont& font, int64_t capacity) {
  TempDir dir;
  dir.Write("font.sf2", BuildSoundFont(font));
  Imported r;
  r.ok = ImportSoundFont(dir.File("font.sf2"), &r.bank, &r.summary, &r.error, capacity);
  return r;
}

std::vector<Region> ProgramRegions(const BankImage& bank, int program) {
  std::vector<Region> out;
  // The map holds the index of the program's first region, negative for none; the others must
  // follow it directly, as the walk stops at the first region of another program.
  const int16_t first = bank.programMap[program];
  if (first < 0) return out;
  for (size_t i = static_cast<size_t>(first);
       i < bank.instrumentRegions.size() && bank.instrumentRegions[i].program == program; ++i)
    out.push_back(bank.instrumentRegions[i]);
  return out;
}

bool Warned(const ImportSummary& s, const std::string& text) {
  for (const std::string& w : s.warnings)
    if (w.find(text) != std::string::npos) return true;
  return false;
}

int16_t At(const BankImage& bank, const Region& r, uint32_t offset) {
  return bank.samples.at(r.sampleStart + offset);
}

double LoopFrequency(const BankImage& bank, const Region& r) {
  const uint32_t n = r.loopEnd - r.loopStart + 1;
  double best = 0;
  uint32_t bestBin = 0;
  // Bin 0 is skipped so that a DC offset can't win. Bin 44 of a 2205-sample loop gives 44 * 22050
  // / 2205 = 440 Hz.
  for (uint32_t bin = 1; bin < n / 2; ++bin) {
    double re = 0, im = 0;
    for (uint32_t i = 0; i < n; ++i) {
      const double v = At(bank, r, r.loopStart + i);
      re += v * std::cos(2 * M_PI * bin * i / n);
      im -= v * std::sin(2 * M_PI * bin * i / n);
    }
    if (re * re + im * im > best) {
      best = re * re + im * im;
      bestBin = bin;
    }
  }
  return static_cast<double>(bestBin) * kOutputRate / n;
}

double LoopToneFrequency(const BankImage& bank, const Region& r) {
  const uint32_t n = r.loopEnd - r.loopStart + 1;
  int crossings = 0;
  for (uint32_t i = 0; i < n; ++i) {
    const int16_t a = At(bank, r, r.loopStart + i);
    // The index wraps to compare the seam too, which makes the count even: two crossings per
    // period.
    const int16_t b = At(bank, r, r.loopStart + (i + 1) % n);
    crossings += (a < 0) != (b < 0);
  }
  return crossings / 2.0 * kOutputRate / n;
}

double PlayedFrequency(const BankImage& bank, int program, int key, int32_t* step,
                       double (*loopHz)(const BankImage&, const Region&)) {
  const std::vector<Region> regions = ProgramRegions(bank, program);
  for (const Region& r : regions) {
    // The first region that reaches the key serves it, so regions must stand in ascending keyHigh
    // order.
    if (key > r.keyHigh) continue;
    *step = MelodicStep(key, r.rootKey, r.fineTune);
    EXPECT_GT(*step, 0) << "key " << key;
    return loopHz(bank, r) * *step / 1024.0;
  }
  ADD_FAILURE() << "no region serves key " << key;
  return 0;
}
