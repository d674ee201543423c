// The conversion of a whole font: every program and drum key planned, the exact conversions
// tried with lower rate caps while the sample memory overflows, then the memory fitting; only
// the chosen plans are converted and stored.
#include "import/font_conversion.h"

#include <cmath>
#include <cstdio>
#include <map>
#include <memory>
#include <set>
#include <utility>

#include "banks/bank_check.h"
#include "import/fit_grade.h"
#include "import/key_map.h"
#include "import/memory_fit.h"
#include "import/preset_conversion.h"
#include "units.h"

namespace {

// Presets of this bank are percussion kits; of them only program 0 is imported, and a unit's
// number is then a key instead of a program.
constexpr int kDrumBank = 128;

// "1-4, 6, 9-127" for an ascending list.
std::string Ranges(const std::vector<int>& values) {
  // Each pass takes the longest run of consecutive values from i to j and writes it once: 1, 2, 3,
  // 4, 6 gives j = 3 and "1-4", then "6". The list has to be ascending, since a run grows only
  // while the next value is exactly one higher. An empty list gives an empty string.
  std::string out;
  for (size_t i = 0; i < values.size();) {
    size_t j = i;
    while (j + 1 < values.size() && values[j + 1] == values[j] + 1)
      ++j;
    if (!out.empty()) out += ", ";
    out += std::to_string(values[i]);
    if (j > i) {
      out += '-';
      out += std::to_string(values[j]);
    }
    i = j + 1;
  }
  return out;
}

// "programs 3-9" or "program 3".
std::string Named(const char* one, const char* many, const std::vector<int>& values) {
  return std::string(values.size() > 1 ? many : one) + " " + Ranges(values);
}

// The first preset of `presets` at `bank`:`program`, or nullptr.
const FontPreset* FindPreset(const std::vector<FontPreset>& presets, int bank, int program) {
  // The first match wins, so a later preset with the same bank and program is not imported;
  // ReportDrops counts it among those left out. The pointer refers into `presets`, which must
  // outlive its use.
  for (const FontPreset& p : presets)
    if (p.bank == bank && p.program == program) return &p;
  return nullptr;
}

// What the bank has no place for in a preset it imports: the layers for other velocities,
// the stereo of its samples, its filters and its modulators.
struct PresetDrops {
  int velocityLayers = 0;  // velocity ranges without the import velocity
  int stereoZones = 0;     // zones of a stereo sample's side, mixed to mono
  int filteredZones = 0;
  int modulators = 0;

  bool Any() const { return velocityLayers || stereoZones || filteredZones || modulators; }
  void Add(const PresetDrops& d) {
    velocityLayers += d.velocityLayers;
    stereoZones += d.stereoZones;
    filteredZones += d.filteredZones;
    modulators += d.modulators;
  }
};

// Counts what one preset loses. Other velocity layers are counted as distinct ranges, not zones:
// ten zones at 0-63 beside ten at 64-127 make one lost layer, because 100 lies in the second
// range. Stereo, filter and modulator counts come only from zones that sound at the import
// velocity, so a dropped layer isn't reported twice.
PresetDrops DropsOf(const FontPreset& p, const Sf2Structure& s) {
  PresetDrops d;
  std::set<std::pair<int, int>> otherLayers;
  for (const FontZone& z : p.zones) {
    // A zone without a sample has no header to look up: the index below would be negative.
    if (z.sample < 0) continue;
    if (z.velLow > kImportVelocity || z.velHigh < kImportVelocity) {
      otherLayers.insert({z.velLow, z.velHigh});
      continue;
    }
    const uint16_t type = s.samples[static_cast<size_t>(z.sample)].sampleType;
    d.stereoZones += (type & (kSf2LeftSample | kSf2RightSample)) != 0;
    d.filteredZones += z.filtered;
    d.modulators += z.modulators;
  }
  d.velocityLayers = static_cast<int>(otherLayers.size());
  return d;
}

std::string Counted(int n, const char* one, const char* many) {
  return std::to_string(n) + " " + (n == 1 ? one : many);
}

std::string DescribeDrops(const PresetDrops& d) {
  std::vector<std::string> parts;
  // Kinds with a zero count add no part, so the line names only real losses. The caller checks
  // Any() first, as a preset that loses nothing would give an empty text.
  if (d.velocityLayers)
    parts.push_back(Counted(d.velocityLayers, "velocity layer", "velocity layers"));
  if (d.stereoZones) {
    parts.push_back(Counted(d.stereoZones, "zone of a stereo sample", "zones of stereo samples") +
                    " mixed to mono");
  }
  if (d.filteredZones)
    parts.push_back("the filter of " + Counted(d.filteredZones, "zone", "zones"));
  if (d.modulators) parts.push_back(Counted(d.modulators, "modulator", "modulators"));
  std::string line;
  for (const std::string& part : parts) {
    if (!line.empty()) line += ", ";
    line += part;
  }
  return line;
}

// A line for each imported preset that loses something, one for the presets of other banks,
// and a total.
void ReportDrops(const std::vector<FontPreset>& presets, const Sf2Structure& s,
                 std::vector<std::string>* warnings) {
  PresetDrops total;
  int losing = 0;
  // Remembers presets by address, not by number, so that a repeat of an imported bank and program
  // still counts as left out in the loop over all presets below.
  std::set<const FontPreset*> imported;
  const auto report = [&](const FontPreset* p) {
    if (!p) return;
    // Marked before the early return: a preset that loses nothing is imported all the same and
    // must not appear among those left out.
    imported.insert(p);
    const PresetDrops d = DropsOf(*p, s);
    if (!d.Any()) return;
    ++losing;
    total.Add(d);
    warnings->push_back(PresetLabel(*p) + " loses " + DescribeDrops(d));
  };
  for (int program = 0; program < kMelodicPrograms; ++program)
    report(FindPreset(presets, 0, program));
  report(FindPreset(presets, kDrumBank, 0));
  std::string others;
  int otherCount = 0;
  for (const FontPreset& p : presets) {
    if (imported.count(&p)) continue;
    // The count goes on past twelve while the names stop there, so a font with 40 spare presets
    // gives the full number, twelve names and an ellipsis.
    if (++otherCount <= 12) {
      if (!others.empty()) others += ", ";
      others += std::to_string(p.bank) + ":" + std::to_string(p.program);
    }
  }
  if (otherCount > 12) others += ", ...";
  if (otherCount > 0) {
    warnings->push_back("left out: " + Counted(otherCount, "preset", "presets") +
                        " of other banks or repeated (" + others + ")");
  }
  if (losing > 0 || otherCount > 0) {
    std::string line = "in all:";
    if (losing > 0) {
      line += " " + Counted(losing, "preset loses ", "presets lose ") + DescribeDrops(total);
      if (otherCount > 0) line += ";";
    }
    if (otherCount > 0)
      line += " " + Counted(otherCount, "preset", "presets") + " of other banks left out";
    warnings->push_back(line);
  }
}

// A program or a drum key: what the fitting shares the memory among.
struct Unit {
  // Null marks a drum key. Plan, the error text and the bank builder all tell the two kinds of
  // unit apart by this pointer.
  const ProgramPlanner* program = nullptr;
  int number = 0;  // the program, or the drum key
};

// Builds a planner for each importable program and for the drum kit, all sharing one analyser, and
// lists them as units: programs in ascending order, then drum keys. Every later per-unit vector
// (plans, ladders, rungs) is indexed in this order. Planning is const and can be repeated for any
// grade.
class FontPlanner {
 public:
  FontPlanner(const uint8_t* file, const Sf2Structure& structure,
              const std::vector<FontPreset>& presets, std::vector<std::string>* warnings)
      : analyser_(file, structure) {
    std::vector<int> missing;
    // The units keep pointers to the elements of programs_, so the vector must never reallocate.
    // At most one planner is added per program number, which this reservation covers.
    programs_.reserve(kMelodicPrograms);
    for (int program = 0; program < kMelodicPrograms; ++program) {
      if (const FontPreset* preset = FindPreset(presets, 0, program)) {
        programs_.emplace_back(file, structure, *preset, &analyser_, warnings);
        units_.push_back({&programs_.back(), program});
      } else {
        missing.push_back(program);
      }
    }
    if (!missing.empty())
      warnings->push_back("no preset in bank 0 for " + Named("program", "programs", missing));
    if (const FontPreset* kit = FindPreset(presets, kDrumBank, 0)) {
      drums_ = std::make_unique<DrumPlanner>(file, structure, *kit, &analyser_, warnings);
      for (int key : drums_->keys())
        units_.push_back({nullptr, key});
    } else {
      warnings->push_back("no drum kit: the font has no preset 128:0");
    }
    ReportDrops(presets, structure, warnings);
  }

  const std::vector<Unit>& units() const { return units_; }
  // Valid only when the font has a drum kit. Callers reach it through a drum key's unit, and such
  // units exist only if drums_ was created.
  const DrumPlanner& drums() const { return *drums_; }

  UnitPlan Plan(const Unit& unit, const FitGrade& grade) const {
    return unit.program ? unit.program->Plan(grade) : drums_->Plan(unit.number, grade);
  }
  std::vector<UnitPlan> PlanAll(const FitGrade& grade) const {
    std::vector<UnitPlan> plans;
    for (const Unit& unit : units_)
      plans.push_back(Plan(unit, grade));
    return plans;
  }

 private:
  // Declared before the planners because they are given its address: members are constructed in
  // this order and destroyed in reverse, so the analyser outlives them.
  SoundAnalyser analyser_;
  std::vector<ProgramPlanner> programs_;
  std::unique_ptr<DrumPlanner> drums_;
  std::vector<Unit> units_;
};

// The pointers refer to the elements of `plans` and hold only until that vector is resized,
// reassigned or destroyed.
std::vector<const UnitPlan*> Pointers(const std::vector<UnitPlan>& plans) {
  std::vector<const UnitPlan*> out;
  for (const UnitPlan& plan : plans)
    out.push_back(&plan);
  return out;
}

// A degraded grade may be used for a unit when it keeps every key the plain grade keeps.
bool KeepsTheKeys(const UnitPlan& plan, const UnitPlan& plain) {
  return plan.playable && plan.highest == plain.highest;
}

// What the chosen plans store, against the plain conversion's rate and the font's lengths.
void CountDegradations(const Sf2Structure& structure, const std::vector<UnitPlan>& chosen,
                       FitReport* report) {
  // Sounds are keyed by what identifies their stored form, so one that several programs or keys
  // share is counted once. emplace keeps the first plan seen for a key.
  std::map<decltype(SoundPlan().Key()), const SoundPlan*> distinct;
  for (const UnitPlan& plan : chosen) {
    report->thinnedPrograms +=
        plan.playable && plan.keys.pairs.size() < static_cast<size_t>(plan.unthinnedSounds);
    for (const SoundPlan& sound : plan.sounds)
      distinct.emplace(sound.Key(), &sound);
  }
  for (const auto& [key, sound] : distinct) {
    // The ratio that brings the sample to the output rate: 22050 / 44100 = 0.5 for a 44100 Hz
    // recording. A sound stored at ratio 0.372 is at 0.744 of the plain rate; the one percent
    // allowance lifts that to 0.751, so it counts as three quarters.
    const double plain = static_cast<double>(kOutputRate) /
                         structure.samples[static_cast<size_t>(sound->sample)].sampleRate;
    // Looped sounds are stored at a ratio rounded to a whole loop: allow for it.
    const double rate = sound->ratio / plain * 1.01;
    // The four rate bands exclude each other, so each distinct sound falls into one of them. The
    // three counts after them are independent: a sound can be both at a lower rate and shortened.
    report->atPlainRate += rate >= 1;
    report->fromThreeQuarterRate += rate >= 0.75 && rate < 1;
    report->fromHalfRate += rate >= 0.5 && rate < 0.75;
    report->belowHalfRate += rate < 0.5;
    report->fadedOneShots += sound->fade > 0;
    report->silentTailsCut += sound->tailCut;
    report->replacedLoops += sound->crossfade > 0;
  }
}

std::string FitWarning(const FitReport& r, int64_t capacity) {
  std::string line = "the sounds need " + std::to_string(r.plainSamples) +
                     " samples and the sample memory holds " + std::to_string(capacity) +
                     ": fitted by degrading the " + std::to_string(r.degradedUnits) + " of " +
                     std::to_string(r.units) + " programs and drum keys that needed more than " +
                     std::to_string(r.share) + " samples each:";
  std::vector<std::string> parts;
  // Leaves out effects that didn't occur, so the warning lists only what was done to this font.
  auto part = [&](int count, const std::string& what) {
    if (count > 0) parts.push_back(std::to_string(count) + " " + what);
  };
  part(r.thinnedPrograms, "programs play fewer samples");
  part(r.fromThreeQuarterRate + r.fromHalfRate + r.belowHalfRate,
       "sounds are stored below the plain rate (" + std::to_string(r.fromThreeQuarterRate) +
           " at 3/4 or more, " + std::to_string(r.fromHalfRate) + " at 1/2 or more, " +
           std::to_string(r.belowHalfRate) + " lower, where their lowest note needs no more)");
  part(r.fadedOneShots, "one-shots are cut short with a fade");
  part(r.silentTailsCut, "one-shots end where their voice is silent");
  part(r.replacedLoops, "loops are replaced by shorter or earlier ones");
  for (size_t i = 0; i < parts.size(); ++i)
    line += (i == 0 ? " " : ", ") + parts[i];
  return line;
}

}  // namespace

bool ConvertSoundFont(const uint8_t* file, const Sf2Structure& structure,
                      const std::vector<FontPreset>& presets, BankImage* bank,
                      ImportSummary* summary, std::string* error, int64_t capacity) {
  *bank = BankImage();
  *summary = ImportSummary();
  // The planners add their warnings while they are constructed, so the summary has to be reset
  // before this point.
  const FontPlanner planner(file, structure, presets, &summary->warnings);
  const std::vector<Unit>& units = planner.units();

  std::vector<UnitPlan> chosen;
  bool fits = false;
  // Goes from the highest rate cap to the lowest and stops at the first that fits. If none does,
  // `chosen` is left holding the plans of the last exact grade, which the fitting below takes as
  // its plain conversion.
  for (const FitGrade& grade : kExactGrades) {
    chosen = planner.PlanAll(grade);
    summary->rateCap = grade.rateCap;
    fits = DistinctStoredSamples(Pointers(chosen)) < capacity;
    if (fits) break;
  }
  // The first exact grade needs no warning. A fit at 1.25 reports "no more than 1.25 times the
  // plain rate", and a fit at 1 "the plain rate".
  if (fits && summary->rateCap < kExactGrades[0].rateCap) {
    char cap[64] = "the plain rate";
    if (summary->rateCap > 1)
      std::snprintf(cap, sizeof cap, "no more than %g times the plain rate", summary->rateCap);
    summary->warnings.push_back(
        std::string("to fit the sample memory, sounds played below their root are stored at ") +
        cap + ", which cuts the upper band the font has for them");
  }
  if (!fits) {
    // The last exact conversion is the ladder's first grade.
    const std::vector<UnitPlan>& plain = chosen;
    // ladder[u][r] owns the plan of unit u at rung r of kFitLadder, and options[u][r] points to
    // it. The outer vector is sized first and each inner one is filled before its addresses are
    // taken, so the pointers stay valid.
    std::vector<std::vector<UnitPlan>> ladder(units.size());
    std::vector<std::vector<const UnitPlan*>> options(units.size());
    for (size_t u = 0; u < units.size(); ++u) {
      ladder[u].push_back(plain[u]);
      // A unit that isn't playable repeats its plain plan, which keeps the rung numbers aligned
      // with kFitLadder without planning it again.
      for (size_t r = 1; r < std::size(kFitLadder); ++r)
        ladder[u].push_back(plain[u].playable ? planner.Plan(units[u], kFitLadder[r]) : plain[u]);
      // Rung 0 is offered in every case, even for an unplayable unit, so each unit has at least
      // one choice. A later rung that would lose keys becomes a null entry instead of being
      // removed, so that an index still names its grade.
      for (const UnitPlan& plan : ladder[u])
        options[u].push_back(options[u].empty() || KeepsTheKeys(plan, plain[u]) ? &plan : nullptr);
    }
    const FitChoice choice = ChooseGrades(options, capacity);
    if (!choice.fits) {
      std::vector<const UnitPlan*> strongest;
      for (size_t u = 0; u < units.size(); ++u)
        strongest.push_back(options[u][static_cast<size_t>(choice.rung[u])]);
      const std::vector<bool> fit = PlansThatFit(strongest, capacity);
      std::vector<int> programs, drumKeys;
      // Sorts the units that found no room by kind, for a message such as "programs 3-4 and drum
      // key 36".
      for (size_t u = 0; u < units.size(); ++u)
        if (!fit[u]) (units[u].program ? programs : drumKeys).push_back(units[u].number);
      std::string lost = Named("program", "programs", programs);
      if (programs.empty())
        lost = Named("drum key", "drum keys", drumKeys);
      else if (!drumKeys.empty())
        lost += " and " + Named("drum key", "drum keys", drumKeys);
      *error = "the sounds don't fit the sample memory even at the strongest fitting (" +
               std::to_string(choice.samples) + " samples, it holds " + std::to_string(capacity) +
               "): " + lost + " did not fit";
      return false;
    }
    FitReport& report = summary->fit;
    report.applied = true;
    // `plain` is a reference to `chosen`, so everything that needs the plain plans must be read
    // before `chosen` is overwritten with the fitted ones below.
    report.plainSamples = DistinctStoredSamples(Pointers(plain));
    report.share = choice.share;
    report.unitsAtGrade.assign(std::size(kFitLadder), 0);
    std::vector<UnitPlan> fitted;
    for (size_t u = 0; u < units.size(); ++u) {
      const int rung = choice.rung[u];
      fitted.push_back(ladder[u][static_cast<size_t>(rung)]);
      // An unplayable unit still gets its entry in `fitted`, to keep the index in step with
      // `units`, but stays out of the report's counts.
      if (!plain[u].playable) continue;
      ++report.units;
      ++report.unitsAtGrade[static_cast<size_t>(rung)];
      report.degradedUnits += rung > 0;
    }
    chosen = std::move(fitted);
    CountDegradations(structure, chosen, &report);
    summary->warnings.push_back(FitWarning(report, capacity));
  }

  BankBuilder builder(file, structure, bank, summary);
  // Plans and units are matched by index alone. Finish must follow the last unit and precede the
  // checks, which read the summary's counts and the completed bank.
  for (size_t u = 0; u < units.size(); ++u) {
    if (units[u].program)
      builder.AddProgram(units[u].program->preset(), units[u].number, chosen[u]);
    else
      builder.AddDrumKey(planner.drums().preset(), units[u].number, chosen[u]);
  }
  builder.Finish();

  if (summary->programs == 0 && summary->drumKeys == 0) {
    *error = "no preset could be imported";
    return false;
  }
  // The last gate before success: a bank that breaks the engine's ranges is refused here, and only
  // the first fault is reported.
  const std::vector<std::string> faults = CheckBankImage(*bank);
  if (!faults.empty()) {
    *error = "internal error, the converted bank breaks the engine's ranges: " + faults.front();
    return false;
  }
  return true;
}
