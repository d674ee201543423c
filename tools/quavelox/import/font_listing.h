// `quavelox bank FONT.sf2`: what a SoundFont holds, as an import would see it, with nothing
// written: its presets by bank and program with their General MIDI names, its drum kits, and
// the sample memory its sounds need against what a bank holds.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "import/sf2_reader.h"
#include "import/sf2_structure.h"

// The listing of `presets` read from `path`; `capacity` is a bank's sample memory in samples.
std::string SoundFontListingText(const std::string& path, const Sf2Structure& structure,
                                 const std::vector<FontPreset>& presets, int64_t capacity);

// Reads the font at `path` and lists it; false with a one-line reason.
bool ListSoundFont(const std::string& path, std::string* listing, std::string* error);

// The importer program's `bank FONT`, which the front hands a SoundFont listing to.
namespace CLI {
class App;
}
void AddSoundFontListingCommand(CLI::App& app);
