/*
 * Prints what a SoundFont contains without converting it. ListSoundFont loads the file, parses its
 * structure and presets, and passes them to SoundFontListingText, which builds the whole text in
 * memory and touches no file. The subcommand's callback writes that text to stdout only once it is
 * complete, and turns a failure into a CommandFailed that names the font.
 */
#include "import/font_listing.h"

#include <CLI/CLI.hpp>

#include <algorithm>
#include <cstdio>
#include <set>

#include "banks/bank_files.h"
#include "banks/bank_listing.h"
#include "banks/gm_names.h"
#include "cli/command.h"
#include "cli/status_line.h"
#include "import/font_conversion.h"
#include "import/sf2_import.h"

namespace {

constexpr int kDrumBank = 128;  // SoundFont's bank of percussion kits

// Formats into a fixed buffer, so a result longer than 255 characters is cut. The path in the
// heading is appended as a string and isn't subject to that limit.
std::string Printf(const char* format, auto... args) {
  char line[256];
  std::snprintf(line, sizeof line, format, args...);
  return line;
}

}  // namespace

std::string SoundFontListingText(const std::string& path, const Sf2Structure& structure,
                                 const std::vector<FontPreset>& presets, int64_t capacity) {
  std::vector<const FontPreset*> melodic, kits;
  // The bank alone decides: any program in bank 128 is a kit, though import takes only kit 0.
  for (const FontPreset& p : presets)
    (p.bank == kDrumBank ? kits : melodic).push_back(&p);
  auto byNumber = [](const FontPreset* a, const FontPreset* b) {
    return a->bank != b->bank ? a->bank < b->bank : a->program < b->program;
  };
  std::sort(melodic.begin(), melodic.end(), byNumber);
  std::sort(kits.begin(), kits.end(), byNumber);

  std::string out =
      "SoundFont: " + path + " (nothing is written; 'quavelox import' makes a bank)\n";
  out += "Presets: " + CountOf(melodic.size(), "melodic preset") + ", " +
         CountOf(kits.size(), "drum kit") + "\n";
  for (const FontPreset* p : melodic) {
    // Bank 0 is General MIDI's; other banks hold variations a bank of ours has no room for.
    out += Printf("  bank %3d program %3d  %-20s", p->bank, p->program, p->name.c_str());
    if (p->program >= 0 && p->program < 128)
      out += std::string("  GM: ") + GeneralMidiProgramName(p->program);
    out += p->bank == 0 ? "\n" : "  (not bank 0: left out by import)\n";
  }
  for (const FontPreset* p : kits) {
    const bool imported = p->program == 0;
    int low = 127, high = 0;
    std::set<int> keys;
    // Key ranges are clamped to 0-127 and gathered in a set, so a key under several zones counts
    // once: zones 35-40 and 38-42 give 8 keys, 35 to 42.
    for (const FontZone& z : p->zones) {
      for (int k = std::max(0, z.keyLow); k <= std::min(127, z.keyHigh); ++k)
        keys.insert(k);
    }
    // The set is ordered, so its ends are the lowest and highest key. An empty kit has no ends to
    // dereference.
    if (!keys.empty()) low = *keys.begin(), high = *keys.rbegin();
    out += Printf("  drum kit %3d  %-20s  %s", p->program, p->name.c_str(),
                  CountOf(keys.size(), "key").c_str());
    // General MIDI names only keys 35-81.
    auto key = [](int k) {
      const std::string name = GeneralMidiDrumName(k);
      return std::to_string(k) + (name.empty() ? "" : " (" + name + ")");
    };
    if (!keys.empty()) out += ", " + key(low) + " to " + key(high);
    out += imported ? "\n" : "  (not kit 0: left out by import)\n";
  }
  // What the imported presets' sounds take at the font's own rates, each sample counted once.
  std::set<int> used;
  for (const FontPreset& p : presets) {
    // The same choice of presets as the import makes by number: all of bank 0, and kit 0 of the
    // drum bank.
    if (p.bank != 0 && !(p.bank == kDrumBank && p.program == 0)) continue;
    for (const FontZone& z : p.zones)
      if (z.sample >= 0) used.insert(z.sample);
  }
  int64_t needed = 0;
  for (int s : used) {
    const Sf2SampleHeader& h = structure.samples[static_cast<size_t>(s)];
    // Widened before the subtraction, so the length and the running total are 64-bit. A record
    // whose data isn't inside the file adds nothing, though it is still in the count of records.
    if (h.dataInside) needed += int64_t{h.end} - h.start;
  }
  out += "Sample memory: the sounds need " + CountOf(static_cast<uint64_t>(needed), "sample") +
         " (" + CountOf(used.size(), "sample record") + " at the font's own rates); a bank holds " +
         CountOf(static_cast<uint64_t>(capacity), "sample");
  // Compares lengths at the font's own rates, while the import decides on its resampled plans, so
  // this is an estimate of the import's outcome. 3,000,000 samples against a capacity of 2,000,000
  // would print 1.5 times as much.
  if (needed <= capacity) {
    out += ": it fits\n";
  } else {
    out += Printf(": %.1f times as much, so import degrades the sounds to fit\n",
                  static_cast<double>(needed) / static_cast<double>(capacity));
  }
  return out;
}

// Stops at the first step that fails, leaving its reason in `*error`; `*listing` is written only
// on success.
bool ListSoundFont(const std::string& path, std::string* listing, std::string* error) {
  std::vector<uint8_t> bytes;
  if (!ReadWholeFile(path, kMaxSoundFontBytes, &bytes, error)) return false;
  Sf2Structure structure;
  std::vector<FontPreset> presets;
  if (!ReadSoundFontStructure(bytes, path, &structure, &presets, error)) return false;
  *listing = SoundFontListingText(path, structure, presets, kSampleCapacity);
  return true;
}

void AddSoundFontListingCommand(CLI::App& app) {
  // The callback runs when the command line is parsed, after this function has returned, so the
  // option's storage is shared with the lambda that reads it.
  auto font = std::make_shared<std::string>();
  CLI::App* sub = app.add_subcommand("bank", "List what a SoundFont holds");
  sub->add_option("font", *font, "SoundFont 2 file")->required();
  sub->callback([font] {
    std::string listing, error;
    if (!ListSoundFont(*font, &listing, &error))
      throw CommandFailed(kExitFailure, *font + ": " + error);
    std::fwrite(listing.data(), 1, listing.size(), stdout);
  });
}
