// The conversion of a whole font, retried with a lower rate cap while the sample memory
// overflows.
#include "import/font_conversion.h"

#include "banks/bank_check.h"
#include "import/preset_conversion.h"

namespace {

constexpr int kDrumBank = 128;
// Caps on how far above the plain conversion's rate a sound is stored, tried in order.
constexpr double kRateCaps[] = {64.0, 1.5, 1.25, 1.0};

// "1-4, 6, 9-127" for an ascending list.
std::string Ranges(const std::vector<int>& values) {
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

// The first preset of `presets` at `bank`:`program`, or nullptr.
const FontPreset* FindPreset(const std::vector<FontPreset>& presets, int bank, int program) {
  for (const FontPreset& p : presets)
    if (p.bank == bank && p.program == program) return &p;
  return nullptr;
}

// One whole conversion at `rateCap`. It can't fail: a preset that can't be represented, or
// whose sounds the converter or the sample memory refuse, is left out with a warning.
void ConvertWithCap(const uint8_t* file, const Sf2Structure& structure,
                    const std::vector<FontPreset>& presets, double rateCap, BankImage* bank,
                    ImportSummary* summary) {
  *bank = BankImage();
  *summary = ImportSummary();
  PresetConverter converter(file, structure, rateCap, bank, summary);
  std::vector<int> missing;
  for (int program = 0; program < kMelodicPrograms; ++program) {
    if (const FontPreset* preset = FindPreset(presets, 0, program))
      converter.ConvertProgram(*preset, program);
    else
      missing.push_back(program);
  }
  if (!missing.empty()) {
    summary->warnings.push_back((missing.size() > 1 ? "no preset in bank 0 for programs "
                                                    : "no preset in bank 0 for program ") +
                                Ranges(missing));
  }
  if (const FontPreset* drums = FindPreset(presets, kDrumBank, 0))
    converter.ConvertDrums(*drums);
  else
    summary->warnings.push_back("no drum kit: the font has no preset 128:0");
  converter.Finish();
  summary->rateCap = rateCap;
}

}  // namespace

bool ConvertSoundFont(const uint8_t* file, const Sf2Structure& structure,
                      const std::vector<FontPreset>& presets, BankImage* bank,
                      ImportSummary* summary, std::string* error) {
  for (double cap : kRateCaps) {
    ConvertWithCap(file, structure, presets, cap, bank, summary);
    if (!summary->memoryFull) break;
  }
  if (summary->programs == 0 && summary->drumKeys == 0) {
    *error = "no preset could be imported";
    return false;
  }
  const std::vector<std::string> faults = CheckBankImage(*bank);
  if (!faults.empty()) {
    *error = "internal error, the converted bank breaks the engine's ranges: " + faults.front();
    return false;
  }
  return true;
}
