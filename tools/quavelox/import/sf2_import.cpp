/*
 * Runs the import stages in order and stops at the first that fails, whose reason is left in
 * `*error`. The structure check comes before libgig opens the path, because the reader relies on a
 * layout already accepted.
 */
#include "import/sf2_import.h"

#include "banks/bank_files.h"
#include "import/sf2_reader.h"
#include "import/sf2_structure.h"

bool ImportSoundFontBytes(const std::vector<uint8_t>& bytes, const std::string& path,
                          BankImage* bank, ImportSummary* summary, std::string* error,
                          int64_t capacity) {
  if (bytes.empty()) {
    *error = "empty file";
    return false;
  }
  // Filled by the check, then used by both later stages: the zones in `presets` refer to samples
  // by their index in it.
  Sf2Structure structure;
  if (!CheckSf2Structure(bytes.data(), bytes.size(), &structure, error)) return false;
  std::vector<FontPreset> presets;
  if (!ReadSoundFontPresets(path, structure, &presets, error)) return false;
  return ConvertSoundFont(bytes.data(), structure, presets, bank, summary, error, capacity);
}

bool ImportSoundFont(const std::string& path, BankImage* bank, ImportSummary* summary,
                     std::string* error, int64_t capacity) {
  std::vector<uint8_t> bytes;
  if (!ReadWholeFile(path, kMaxSoundFontBytes, &bytes, error)) return false;
  return ImportSoundFontBytes(bytes, path, bank, summary, error, capacity);
}
