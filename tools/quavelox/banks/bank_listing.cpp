#include "banks/bank_listing.h"

#include <algorithm>
#include <cmath>
#include <cstdarg>
#include <cstdio>

#include "banks/gm_names.h"
#include "units.h"

namespace {

constexpr double kMsPerTick = 1000.0 / kEnvelopeTicksPerSecond;
// 20·log10(10 / 16384): the level at which the engine ends a voice.
const double kEndDb =
    20.0 * std::log10(static_cast<double>(kEnvelopeFloorLevel) / kEnvelopeUnityLevel);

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

std::string RegionText(const Region& r) {
  std::string s = Format("root %3d  ", r.rootKey);
  if (!r.looped) return s + Format("one-shot %u samples", r.loopEnd + 1);
  const RegionTiming t = TimingOf(r);
  return s +
         Format(
             "loop %u-%u (%u samples)  attack %.1f ms  decay %.1f ms to %.1f dB  release %.1f ms",
             r.loopStart, r.loopEnd, r.loopEnd - r.loopStart + 1, t.attackMs, t.decayMs,
             t.sustainDb, t.releaseMs);
}

std::string RegionJson(const Region& r) {
  std::string s = Format(
      "\"rootKey\": %d, \"fineTune\": %d, \"looped\": %s, \"sampleStart\": %u, \"loopStart\": %u, "
      "\"loopEnd\": %u",
      r.rootKey, r.fineTune, r.looped ? "true" : "false", r.sampleStart, r.loopStart, r.loopEnd);
  if (r.looped) {
    const RegionTiming t = TimingOf(r);
    s += Format(", \"attackMs\": %.3f, \"decayMs\": %.3f, \"sustainDb\": %.3f, \"releaseMs\": %.3f",
                t.attackMs, t.decayMs, t.sustainDb, t.releaseMs);
  }
  return s;
}

std::string MemoryText(const BankImage& bank) {
  const size_t n = bank.samples.size();
  return Format("%zu bytes (%zu samples, %.1f s at %u Hz)", 2 * n, n,
                static_cast<double>(n) / kOutputRate, kOutputRate);
}

}  // namespace

RegionTiming TimingOf(const Region& r) {
  RegionTiming t;
  t.attackMs = r.attackTicks * kMsPerTick;
  t.decayMs = r.decayTicks * kMsPerTick;
  // Decay entered from the attack makes decayTicks steps; entered at note start one fewer.
  const int steps = r.attackTicks != 0 ? r.decayTicks : std::max(r.decayTicks - 1, 0);
  t.sustainDb = std::max(steps * static_cast<double>(r.decayStep), kEndDb);
  if (r.releaseStep < 0) {
    const double ticks = std::min(-kEndDb / -r.releaseStep, 32767.0);
    t.releaseMs = ticks * kMsPerTick;
  } else {
    t.releaseMs = 32767 * kMsPerTick;
  }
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
      out += Format("      keys %3d-%3d  fine %+4d  ", low, r.keyHigh, r.fineTune) + RegionText(r) +
             "\n";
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
    out += Format("%3d %-20s  ", k, name[0] ? name : "(not General MIDI)") + RegionText(*r) + "\n";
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
      out +=
          Format("      {\"keyLow\": %d, \"keyHigh\": %d, ", low, r.keyHigh) + RegionJson(r) + "}";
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
           RegionJson(*r) + "}";
  }
  out += firstDrum ? "]\n}\n" : "\n  ]\n}\n";
  return out;
}
