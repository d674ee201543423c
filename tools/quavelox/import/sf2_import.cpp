/*
 * Loading, checking and converting a font are chained so that each step runs only when the one
 * before succeeded, and a failed step ends the chain. The bytes serve the check and the
 * conversion, while libgig opens the path itself.
 */
#include "import/sf2_import.h"

#include "banks/bank_files.h"

bool ReadSoundFontStructure(const std::vector<uint8_t>& bytes, const std::string& path,
                            Sf2Structure* structure, std::vector<FontPreset>* presets,
                            std::string* error) {
  // Refused with its own reason, as the structure check would call zero bytes "not a RIFF file".
  if (bytes.empty()) {
    *error = "empty file";
    return false;
  }
  return CheckSf2Structure(bytes.data(), bytes.size(), structure, error) &&
         ReadSoundFontPresets(path, *structure, presets, error);
}

bool ImportSoundFontBytes(const std::vector<uint8_t>& bytes, const std::string& path,
                          BankImage* bank, ImportSummary* summary, std::string* error,
                          int64_t capacity) {
  Sf2Structure structure;
  std::vector<FontPreset> presets;
  if (!ReadSoundFontStructure(bytes, path, &structure, &presets, error)) return false;
  return ConvertSoundFont(bytes.data(), structure, presets, bank, summary, error, capacity);
}

bool ImportSoundFont(const std::string& path, BankImage* bank, ImportSummary* summary,
                     std::string* error, int64_t capacity) {
  std::vector<uint8_t> bytes;
  if (!ReadWholeFile(path, kMaxSoundFontBytes, &bytes, error)) return false;
  return ImportSoundFontBytes(bytes, path, bank, summary, error, capacity);
}
