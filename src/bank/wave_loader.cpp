// Loader of the sample file, read whole into one block.
#include <bit>
#include <cstddef>
#include <cstdint>

#include "bank/bank_loader.h"
#include "platform/files.h"

namespace {

constexpr uint64_t kGuardBytes = uint64_t{kSampleGuardSamples} * 2;

// The file stores little-endian samples; the renderer reads them as native integers.
void SamplesToNativeOrder(int16_t* samples, uint64_t count) {
  if constexpr (std::endian::native == std::endian::big) {
    for (uint64_t i = 0; i < count; ++i) {
      auto u = static_cast<uint16_t>(samples[i]);
      samples[i] = static_cast<int16_t>(static_cast<uint16_t>((u >> 8) | (u << 8)));
    }
  } else {
    (void)samples;
    (void)count;
  }
}

}  // namespace

int32_t LoadWaveFile(const PlatformServices& services, BankSamples* out) {
  *out = BankSamples{};
  uint64_t fileBytes = 0;
  if (!services.bankFileSize(services.context, kWaveFileName, &fileBytes)) fileBytes = 0;

  PlatformFile* file = services.openBankFile(services.context, kWaveFileName);
  if (!file) {
    services.showMessageBox(services.context, "WAVE Data File Open Error", kParserCaption);
    return 0;
  }

  // The file plus a zero tail that the interpolation and a last step may reach (and the odd
  // byte's partner), read into memory of the engine's own: a file that others shrink or rewrite
  // while it plays changes nothing. An empty file counts as a block that can't be had.
  uint64_t arrived = 0;
  auto* samples = static_cast<int16_t*>(
      services.loadFileBlock(services.context, file, fileBytes, kGuardBytes + 1, &arrived));
  CloseFile(file);
  if (!samples) {
    services.showMessageBox(services.context, "Can't Alloc WaveTable Buffer", kEngineCaption);
    return 0;
  }
  SamplesToNativeOrder(samples, fileBytes / 2);
  // A short read is kept, partly filled.
  *out = BankSamples{samples, fileBytes, fileBytes / 2};
  if (arrived != fileBytes) {
    services.showMessageBox(services.context, "Wave Data Reading Error", kEngineCaption);
    return 0;
  }
  return 1;
}

void ReleaseBankSamples(const PlatformServices& services, const BankSamples& samples) {
  if (samples.sampleMemory) services.releaseFileBlock(services.context, samples.sampleMemory);
}
