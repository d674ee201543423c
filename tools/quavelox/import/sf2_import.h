// The SoundFont import path: read the file, check its structure, let libgig read the presets,
// convert them into a bank image.
#pragma once

#include <string>
#include <vector>

#include "banks/bank_image.h"
#include "import/font_conversion.h"
#include "import/sf2_reader.h"
#include "import/sf2_structure.h"

// What the import and the listing both start from: the checked structure of a font already
// read (`bytes`, the contents of the file at `path`, which libgig reads again) and its presets.
// False with a one-line reason when it is empty, isn't a SoundFont 2 file or is damaged.
bool ReadSoundFontStructure(const std::vector<uint8_t>& bytes, const std::string& path,
                            Sf2Structure* structure, std::vector<FontPreset>* presets,
                            std::string* error);

// Imports the SoundFont 2 file at `path`, its sounds fitted into `capacity` samples. False with
// a one-line reason when the file can't be read, isn't a SoundFont 2 file, is damaged, yields
// no preset at all, or can't be fitted.
bool ImportSoundFont(const std::string& path, BankImage* bank, ImportSummary* summary,
                     std::string* error, int64_t capacity = kSampleCapacity);

// The same for a font already read: `bytes` must be the contents of the file at `path`, which
// libgig reads again.
bool ImportSoundFontBytes(const std::vector<uint8_t>& bytes, const std::string& path,
                          BankImage* bank, ImportSummary* summary, std::string* error,
                          int64_t capacity = kSampleCapacity);
