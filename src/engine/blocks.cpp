// LoadDls, UnloadDls and ReadMidiFile: the exports that allocate and release the engine's
// blocks. Each reads and allocates with engineMutex free, hands the blocks over under it
// (engine_state.h, Publish) and releases what they replace after it.
#include <mutex>

#include "bank/bank_loader.h"
#include "engine/engine_state.h"
#include "midifile/midi_file_reader.h"
#include "platform/byte_source.h"
#include "platform/files.h"
#include "platform/memory.h"
#include "platform/notices.h"
#include "quavelox.h"
#include "synth/voice_pool.h"

namespace {

int32_t Fail(const char* text) {
  ShowMessageBox(text, kEngineCaption);
  return 0;
}

// A new SampleMemory ends every voice: voices of an earlier bank hold positions checked
// against its samples, not these.
void PublishSamples(const BankSamples& samples) {
  BankSamples previous;
  {
    std::lock_guard<std::mutex> lock(engineMutex);
    previous = engineBlocks.bank.samples;
    ResetVoicePool();
    engineBlocks.bank.samples = samples;
  }
  ReleaseBankSamples(previous);
}

// The tick's work blocks after the samples: the MixBuffer and the two echo histories. Each
// that was had is kept even when an earlier one failed.
int32_t LoadWorkBlocks() {
  auto* mix = static_cast<int32_t*>(AllocateZeroedBlock(kMixBufferBytes));
  auto* inputHistory = static_cast<int16_t*>(AllocateZeroedBlock(kEchoHistoryBytes));
  auto* outputHistory = static_cast<int16_t*>(AllocateZeroedBlock(kEchoHistoryBytes));
  ReleaseBlock(Publish(&engineBlocks.mixBuffer, mix));
  ReleaseBlock(Publish(&engineBlocks.echo.inputHistory, inputHistory));
  ReleaseBlock(Publish(&engineBlocks.echo.outputHistory, outputHistory));
  if (!mix) return Fail("Can't Alloc SUM Buffer");
  if (!inputHistory) return Fail("Alloc EchoLine Input Error");
  if (!outputHistory) return Fail("Alloc EchoLine Output Error");
  return 1;
}

// The ring and its wave header. A load without an unload between keeps those already there:
// the device may be playing them.
int32_t LoadOutputBlocks() {
  bool haveHead, haveRing;
  {
    std::lock_guard<std::mutex> lock(engineMutex);
    haveHead = engineBlocks.waveHead != nullptr;
    haveRing = engineBlocks.ring != nullptr;
  }
  if (!haveHead) {
    void* waveHead = AllocateZeroedBlock(kWaveHeadBytes);
    if (!waveHead) return Fail("Alloc WaveHead Error");
    Publish(&engineBlocks.waveHead, waveHead);
  }
  if (!haveRing) {
    auto* ring = static_cast<int16_t*>(AllocateZeroedBlock(kRingBytes));
    if (!ring) return Fail("Alloc WaveBuffer Error");
    Publish(&engineBlocks.ring, ring);
  }
  return 1;
}

}  // namespace

// A second load without an unload between replaces what each of its loaders got (and frees
// what that replaces), so a table is never paired with samples from another load.
extern "C" QUAVELOX_API int32_t QUAVELOX_CALL LoadDls(void) {
  std::lock_guard<std::mutex> lifecycle(lifecycleMutex);
  // Both files from the directory that holds the table: never one bank's table with
  // another's samples.
  ChooseBankDirectory(kTableFileName);
  BankTable table;
  const int32_t tableLoaded = LoadTableFile(&table);
  ReleaseBankTable(Publish(&engineBlocks.bank.table, table));
  if (!tableLoaded) return 0;

  BankSamples samples;
  const int32_t samplesLoaded = LoadWaveFile(&samples);
  PublishSamples(samples);
  if (!samplesLoaded) return 0;

  if (!LoadWorkBlocks()) return 0;
  return LoadOutputBlocks();
}

extern "C" QUAVELOX_API void QUAVELOX_CALL UnloadDls(void) {
  std::lock_guard<std::mutex> lifecycle(lifecycleMutex);
  bool headerLoaded;
  {
    std::lock_guard<std::mutex> lock(engineMutex);
    headerLoaded = engineBlocks.waveHead != nullptr;
  }
  if (headerLoaded) ShowMessageBox("NULL", "NULL");

  // A host that did not stop first still has a device reading the ring: take the ring away
  // from it before the ring is released.
  if (runState != RunState::kStopped) WaveOutReset(outputState.device);
  ReleaseEngineBlocks();
}

// Takes its turn with the other host calls that replace blocks: the track slots and the
// stream it replaces are shared with UnloadDls, LoadDls and StartMidi's rewind.
extern "C" QUAVELOX_API int32_t QUAVELOX_CALL ReadMidiFile(const char* fileName) {
  std::lock_guard<std::mutex> lifecycle(lifecycleMutex);
  // A null name is a file that can't be opened.
  uint64_t size = 0;
  if (fileName && !FileSizeOf(fileName, &size)) size = 0;
  PlatformFile* file = fileName ? OpenFileForReading(fileName) : nullptr;
  WriteDebugText("Hello.\n");
  if (!file) return 0;
  ByteSource source = FileByteSource(file, size);
  MergedStream stream;
  const MidiRead read = ReadMidiSource(&source, &stream);
  if (read == MidiRead::kRefused) return 0;
  ReleaseMergedStream(Publish(&engineBlocks.stream, stream));
  return read == MidiRead::kRead ? 1 : 0;
}
