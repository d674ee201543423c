#include "banks/bank_listing.h"

#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <limits>

#include "banks/gm_names.h"
#include "synth/level_curve.h"
#include "synth/voice_pool.h"
#include "units.h"

namespace {

constexpr double kMsPerTick = 1000.0 / kEnvelopeTicksPerSecond;

// The envelope of one voice as synth/voice_pool.h keeps it, with what the listing needs of the
// Region; Tick below runs it as the engine's EnvelopeTick and AdvanceEnvelopeStage do, with the
// engine's own level conversions. bank_listing_test runs the engine beside it.
struct Envelope {
  const Region* region;
  bool drum;
  uint8_t stage;  // EnvelopeStage
  int16_t ticks;  // ticks left in the stage; 16 bits, as the engine keeps them
  int16_t level;  // 16384 = 0 dB
  float step;     // level units per tick in the attack, dB per tick after it
  float db;       // the decibel level, every stage but the attack
};

// The sum rounded to float, overflowing to infinity, as the engine's envelope rounds it (a
// plain cast of a value beyond the float range is undefined).
float RoundToFloat(double value) {
  constexpr double kFloatOverflow = 340282356779733661637539395458142568448.0;  // 2^128 - 2^103
  if (value >= kFloatOverflow) return std::numeric_limits<float>::infinity();
  if (value <= -kFloatOverflow) return -std::numeric_limits<float>::infinity();
  return static_cast<float>(value);
}

// Note start: the attack when attackTicks is nonzero, else the decay when decayTicks is, else
// the sustain at 0 dB. The nonzero tests read all 32 bits, the counts only their low 16.
Envelope StartEnvelope(const Region& r, bool drum) {
  Envelope e{&r, drum, kStageSustain, kOpenEndedStageTicks, kEnvelopeUnityLevel, 0.0f, 0.0f};
  if (r.attackTicks != 0) {
    e.stage = kStageAttack;
    e.level = 1;
    e.ticks = static_cast<int16_t>(r.attackTicks);
    e.step = r.attackStep;
  } else if (r.decayTicks != 0) {
    e.stage = kStageDecay;
    e.ticks = static_cast<int16_t>(r.decayTicks);
    e.step = r.decayStep;
  }
  return e;
}

// One envelope tick; false when it ended the voice.
bool Tick(Envelope& e) {
  e.ticks = static_cast<int16_t>(e.ticks - 1);
  if (e.ticks <= 0) {
    if (e.drum) return false;
    if (e.stage == kStageAttack && e.region->decayTicks != 0) {
      e.stage = kStageDecay;
      e.ticks = static_cast<int16_t>(e.region->decayTicks);
      e.step = e.region->decayStep;
      e.db = 0.0f;
    } else if (e.stage == kStageDecay || e.stage == kStageSustain) {
      e.stage = kStageSustain;
      e.ticks = kOpenEndedStageTicks;
      e.step = 0.0f;
    } else {
      return false;  // the end of an attack with no decay, or of the release
    }
  }
  if (e.stage == kStageAttack) {
    e.level = static_cast<int16_t>(e.level + TruncateToLow16(e.step));
  } else {
    const double sum = static_cast<double>(e.db) + static_cast<double>(e.step);
    e.db = RoundToFloat(sum);
    e.level = LevelOfDb(sum);
  }
  return e.level >= kEnvelopeFloorLevel;
}

// Ticks until the stage changes or the voice ends, whichever comes first, added to *tick; false
// when the voice ended. A decibel sum that no longer moves gives the same level on every tick
// left in the stage, so those are counted without being run.
bool RunStage(Envelope& e, int* tick) {
  const uint8_t stage = e.stage;
  while (e.stage == stage) {
    const float db = e.db;
    ++*tick;
    if (!Tick(e)) return false;
    if (e.stage == stage && stage != kStageAttack && e.db == db && e.ticks > 1) {
      *tick += e.ticks - 1;
      e.ticks = 1;
    }
  }
  return true;
}

std::string Format(const char* format, ...) __attribute__((format(printf, 1, 2)));
std::string Format(const char* format, ...) {
  char buffer[512];
  va_list args;
  va_start(args, format);
  std::vsnprintf(buffer, sizeof buffer, format, args);
  va_end(args);
  return buffer;
}

std::string JsonString(const std::string& s) {
  std::string out = "\"";
  for (unsigned char c : s) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c < 0x20) {
      out += Format("\\u%04x", c);
    } else {
      out += static_cast<char>(c);
    }
  }
  return out + "\"";
}

// The regions of program p, in order: [first, end).
void ProgramRange(const BankImage& bank, int p, size_t* first, size_t* end) {
  *first = *end = 0;
  const int16_t index = bank.programMap[p];
  if (index < 0 || static_cast<size_t>(index) >= bank.instrumentRegions.size()) return;
  *first = *end = static_cast<size_t>(index);
  while (*end < bank.instrumentRegions.size() && bank.instrumentRegions[*end].program == p)
    ++*end;
}

const Region* DrumRegion(const BankImage& bank, int key) {
  const int16_t index = bank.drumMap[key];
  if (index < 0 || static_cast<size_t>(index) >= bank.drumRegions.size()) return nullptr;
  return &bank.drumRegions[index];
}

// A number, or null where there is none (JSON has no NaN or infinity).
std::string JsonNumber(std::optional<double> value) {
  if (!value || !std::isfinite(*value)) return "null";
  return Format("%.3f", *value);
}

std::string RegionText(const Region& r, bool drum) {
  std::string s = Format("root %3d  ", r.rootKey);
  if (!r.looped) return s + Format("one-shot %u samples", r.loopEnd + 1);
  const RegionTiming t = TimingOf(r, drum);
  s += Format("loop %u-%u (%u samples)  attack %.1f ms  decay %.1f ms", r.loopStart, r.loopEnd,
              r.loopEnd - r.loopStart + 1, t.attackMs, t.decayMs);
  if (t.sustainDb) s += Format(" to %.1f dB", *t.sustainDb);
  if (t.endMs) s += Format(", ends at %.1f ms", *t.endMs);
  return s + Format("  release %.1f ms", t.releaseMs);
}

std::string RegionJson(const Region& r, bool drum) {
  std::string s = Format(
      "\"rootKey\": %d, \"fineTune\": %d, \"looped\": %s, \"sampleStart\": %u, \"loopStart\": %u, "
      "\"loopEnd\": %u",
      r.rootKey, r.fineTune, r.looped ? "true" : "false", r.sampleStart, r.loopStart, r.loopEnd);
  if (r.looped) {
    const RegionTiming t = TimingOf(r, drum);
    s += ", \"attackMs\": " + JsonNumber(t.attackMs) + ", \"decayMs\": " + JsonNumber(t.decayMs) +
         ", \"sustainDb\": " + JsonNumber(t.sustainDb) + ", \"endMs\": " + JsonNumber(t.endMs) +
         ", \"releaseMs\": " + JsonNumber(t.releaseMs);
  }
  return s;
}

std::string MemoryText(const BankImage& bank) {
  const size_t n = bank.samples.size();
  return Format("%zu bytes (%zu samples, %.1f s at %u Hz)", 2 * n, n,
                static_cast<double>(n) / kOutputRate, kOutputRate);
}

}  // namespace

RegionTiming TimingOf(const Region& r, bool drum) {
  RegionTiming t;
  Envelope e = StartEnvelope(r, drum);
  int tick = 0;
  bool alive = true;
  // Each stage ends within 32768 ticks (a count of -32768 wraps to 32767 at its first tick); a
  // melodic sustain never does, and its step of 0 keeps its level.
  if (e.stage == kStageAttack) {
    alive = RunStage(e, &tick);
    t.attackMs = tick * kMsPerTick;
  }
  if (alive && e.stage == kStageDecay) {
    const int start = tick;
    alive = RunStage(e, &tick);
    t.decayMs = (tick - start) * kMsPerTick;
  }
  if (alive && e.stage == kStageSustain) {
    // The tick that entered the sustain computed the level it holds (0 dB from note start).
    t.sustainDb = e.db <= 0.0f
                      ? static_cast<double>(e.db)
                      : 20.0 * std::log10(static_cast<double>(e.level) / kEnvelopeUnityLevel);
    if (drum) alive = RunStage(e, &tick);
  }
  if (!alive) t.endMs = tick * kMsPerTick;

  Envelope release{
      &r, drum, kStageRelease, kOpenEndedStageTicks, kEnvelopeUnityLevel, r.releaseStep, 0.0f};
  int releaseTicks = 0;
  RunStage(release, &releaseTicks);
  t.releaseMs = releaseTicks * kMsPerTick;
  return t;
}

std::string BankListingText(const BankImage& bank, const std::string& source) {
  std::string out = "Bank: " + source + "\n";
  out += "Sample memory: " + MemoryText(bank) + "\n";
  int withSound = 0;
  for (int p = 0; p < kMelodicPrograms; ++p) {
    size_t first, end;
    ProgramRange(bank, p, &first, &end);
    if (end > first) ++withSound;
  }
  out += Format("Programs: %d of 128 with sound, %zu regions\n", withSound,
                bank.instrumentRegions.size());
  for (int p = 0; p < kMelodicPrograms; ++p) {
    size_t first, end;
    ProgramRange(bank, p, &first, &end);
    out += Format("%3d %s", p, GeneralMidiProgramName(p));
    if (end == first) {
      out += ": no sound\n";
      continue;
    }
    out += Format(" (%zu region%s)\n", end - first, end - first == 1 ? "" : "s");
    int low = 0;
    for (size_t i = first; i < end; ++i) {
      const Region& r = bank.instrumentRegions[i];
      out += Format("      keys %3d-%3d  fine %+4d  ", low, r.keyHigh, r.fineTune) +
             RegionText(r, false) + "\n";
      low = r.keyHigh + 1;
    }
  }
  int drums = 0;
  for (int k = 0; k < kDrumMapEntries; ++k)
    drums += DrumRegion(bank, k) ? 1 : 0;
  out += Format("Drum keys: %d with sound\n", drums);
  for (int k = 0; k < kDrumMapEntries; ++k) {
    const Region* r = DrumRegion(bank, k);
    if (!r) continue;
    const char* name = GeneralMidiDrumName(k);
    out += Format("%3d %-20s  ", k, name[0] ? name : "(not General MIDI)") + RegionText(*r, true) +
           "\n";
  }
  return out;
}

std::string BankListingJson(const BankImage& bank, const std::string& source) {
  std::string out = "{\n  \"bank\": " + JsonString(source) + ",\n";
  out += Format("  \"sampleBytes\": %zu,\n  \"programs\": [", 2 * bank.samples.size());
  bool firstProgram = true;
  for (int p = 0; p < kMelodicPrograms; ++p) {
    size_t first, end;
    ProgramRange(bank, p, &first, &end);
    out += firstProgram ? "\n" : ",\n";
    firstProgram = false;
    out += Format("    {\"program\": %d, \"name\": ", p) + JsonString(GeneralMidiProgramName(p)) +
           ", \"regions\": [";
    int low = 0;
    for (size_t i = first; i < end; ++i) {
      const Region& r = bank.instrumentRegions[i];
      out += (i == first ? "\n" : ",\n");
      out += Format("      {\"keyLow\": %d, \"keyHigh\": %d, ", low, r.keyHigh) +
             RegionJson(r, false) + "}";
      low = r.keyHigh + 1;
    }
    out += end > first ? "\n    ]}" : "]}";
  }
  out += "\n  ],\n  \"drums\": [";
  bool firstDrum = true;
  for (int k = 0; k < kDrumMapEntries; ++k) {
    const Region* r = DrumRegion(bank, k);
    if (!r) continue;
    out += firstDrum ? "\n" : ",\n";
    firstDrum = false;
    out += Format("    {\"key\": %d, \"name\": ", k) + JsonString(GeneralMidiDrumName(k)) + ", " +
           RegionJson(*r, true) + "}";
  }
  out += firstDrum ? "]\n}\n" : "\n  ]\n}\n";
  return out;
}
