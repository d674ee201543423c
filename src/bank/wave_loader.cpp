// Loader of the sample file, read whole into one block, and of the tick's work blocks.
#include <bit>
#include <cstddef>
#include <cstdint>
#include <mutex>

#include "bank/bank_loader.h"
#include "bank/block_publish.h"
#include "mix/echo_line.h"
#include "platform/files.h"
#include "platform/notices.h"
#include "synth/mix_buffer.h"
#include "synth/voice_pool.h"

namespace {

constexpr uint64_t kGuardBytes = uint64_t{kSampleGuardSamples} * 2;

int32_t Fail(const char* text, const char* caption) {
  ShowMessageBox(text, caption);
  return 0;
}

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

void PublishSampleMemory(int16_t* block, uint64_t fileBytes) {
  int16_t* previous;
  {
    std::lock_guard<std::mutex> lock(engineMutex);
    previous = soundBank.sampleMemory;
    // Voices of an earlier bank hold positions checked against its samples, not these.
    ResetVoicePool();
    soundBank.sampleMemory = block;
    soundBank.sampleFileBytes = fileBytes;
    soundBank.sampleCount = fileBytes / 2;
  }
  if (previous != block) ReleaseBlock(previous);
}

}  // namespace

int32_t LoadWaveFile() {
  uint64_t fileBytes = 0;
  if (!BankFileSize(kWaveFileName, &fileBytes)) fileBytes = 0;

  PlatformFile* file = OpenBankFile(kWaveFileName);
  if (!file) return Fail("WAVE Data File Open Error", kParserCaption);

  // Whole samples plus a zero tail that the interpolation and a last step may reach. An empty
  // file counts as a block that can't be had.
  int16_t* samples = nullptr;
  if (fileBytes > 0 && fileBytes <= SIZE_MAX - kGuardBytes - 1) {
    uint64_t blockBytes = (fileBytes + 1) / 2 * 2 + kGuardBytes;
    samples = static_cast<int16_t*>(AllocateZeroedBlock(static_cast<size_t>(blockBytes)));
  }
  if (!samples) {
    ShowMessageBox("Can't Alloc WaveTable Buffer", kEngineCaption);
    CloseFile(file);
    return 0;
  }

  size_t arrived = ReadFromFile(file, samples, static_cast<size_t>(fileBytes));
  CloseFile(file);
  SamplesToNativeOrder(samples, fileBytes / 2);
  // A short read stays referenced, partly filled.
  PublishSampleMemory(samples, fileBytes);
  if (arrived != fileBytes) return Fail("Wave Data Reading Error", kEngineCaption);

  auto* mix = static_cast<int32_t*>(AllocateZeroedBlock(kMixBufferBytes));
  auto* inputHistory = static_cast<int16_t*>(AllocateZeroedBlock(kEchoHistoryBytes));
  auto* outputHistory = static_cast<int16_t*>(AllocateZeroedBlock(kEchoHistoryBytes));
  // Each block that was had stays referenced even when an earlier one failed.
  if (mix) PublishBlock(mixBuffer, mix);
  if (inputHistory) PublishBlock(echoLine.inputHistory, inputHistory);
  if (outputHistory) PublishBlock(echoLine.outputHistory, outputHistory);

  if (!mix) return Fail("Can't Alloc SUM Buffer", kEngineCaption);
  if (!inputHistory) return Fail("Alloc EchoLine Input Error", kEngineCaption);
  if (!outputHistory) return Fail("Alloc EchoLine Output Error", kEngineCaption);
  return 1;
}
