// What LoadDls, UnloadDls and ReadMidiFile do to an engine: allocate and release its blocks.
// Each reads and allocates with engineMutex free, hands the blocks over under it
// (engine_state.h, Publish) and releases what they replace after it.
#include <mutex>

#include "bank/bank_loader.h"
#include "engine/engine_state.h"
#include "midifile/midi_file_reader.h"
#include "platform/byte_source.h"
#include "platform/files.h"

namespace {

int32_t Fail(const Engine& engine, const char* text) {
  engine.services->showMessageBox(engine.services->context, text, kEngineCaption);
  return 0;
}

// A new SampleMemory ends every voice: voices of an earlier bank hold positions checked
// against its samples, not these.
void PublishSamples(Engine& engine, const BankSamples& samples) {
  BankSamples previous;
  {
    std::lock_guard<std::mutex> lock(engine.engineMutex);
    previous = engine.tick.blocks.bank.samples;
    ResetVoicePool(engine.tick.synth);
    engine.tick.blocks.bank.samples = samples;
  }
  ReleaseBankSamples(*engine.services, previous);
}

// The tick's work blocks after the samples: the MixBuffer and the two echo histories. Each
// that was had is kept even when an earlier one failed.
int32_t LoadWorkBlocks(Engine& engine) {
  EngineBlocks& blocks = engine.tick.blocks;
  const PlatformServices& services = *engine.services;
  auto* mix = static_cast<int32_t*>(AllocateBlock(services, kMixBufferBytes));
  auto* inputHistory = static_cast<int16_t*>(AllocateBlock(services, kEchoHistoryBytes));
  auto* outputHistory = static_cast<int16_t*>(AllocateBlock(services, kEchoHistoryBytes));
  ReleaseBlock(services, Publish(engine, &blocks.mixBuffer, mix));
  ReleaseBlock(services, Publish(engine, &blocks.echo.inputHistory, inputHistory));
  ReleaseBlock(services, Publish(engine, &blocks.echo.outputHistory, outputHistory));
  if (!mix) return Fail(engine, "Can't Alloc SUM Buffer");
  if (!inputHistory) return Fail(engine, "Alloc EchoLine Input Error");
  if (!outputHistory) return Fail(engine, "Alloc EchoLine Output Error");
  return 1;
}

// The ring and its wave header. A load without an unload between keeps those already there:
// the device may be playing them.
int32_t LoadOutputBlocks(Engine& engine) {
  EngineBlocks& blocks = engine.tick.blocks;
  bool haveHead, haveRing;
  {
    std::lock_guard<std::mutex> lock(engine.engineMutex);
    haveHead = blocks.waveHead != nullptr;
    haveRing = blocks.ring != nullptr;
  }
  if (!haveHead) {
    void* waveHead = AllocateBlock(*engine.services, kWaveHeadBytes);
    if (!waveHead) return Fail(engine, "Alloc WaveHead Error");
    Publish(engine, &blocks.waveHead, waveHead);
  }
  if (!haveRing) {
    auto* ring = static_cast<int16_t*>(AllocateBlock(*engine.services, kRingBytes));
    if (!ring) return Fail(engine, "Alloc WaveBuffer Error");
    Publish(engine, &blocks.ring, ring);
  }
  return 1;
}

}  // namespace

// A second load without an unload between replaces what each of its loaders got (and frees
// what that replaces), so a table is never paired with samples from another load.
int32_t LoadBank(Engine& engine) {
  std::lock_guard<std::mutex> lifecycle(engine.lifecycleMutex);
  // Both files from the directory that holds the table: never one bank's table with
  // another's samples.
  const PlatformServices& services = *engine.services;
  services.chooseBankDirectory(services.context, kTableFileName);
  BankTable table;
  const int32_t tableLoaded = LoadTableFile(services, &table, engine.lifecycle.keyTrackTable);
  ReleaseBankTable(services, Publish(engine, &engine.tick.blocks.bank.table, table));
  if (!tableLoaded) return 0;

  BankSamples samples;
  const int32_t samplesLoaded = LoadWaveFile(services, &samples);
  PublishSamples(engine, samples);
  if (!samplesLoaded) return 0;

  if (!LoadWorkBlocks(engine)) return 0;
  return LoadOutputBlocks(engine);
}

void UnloadBank(Engine& engine) {
  std::lock_guard<std::mutex> lifecycle(engine.lifecycleMutex);
  bool headerLoaded;
  {
    std::lock_guard<std::mutex> lock(engine.engineMutex);
    headerLoaded = engine.tick.blocks.waveHead != nullptr;
  }
  if (headerLoaded) engine.services->showMessageBox(engine.services->context, "NULL", "NULL");

  // A host that did not stop first still has a device reading the ring: take the ring away
  // from it before the ring is released.
  if (engine.lifecycle.runState != RunState::kStopped) WaveOutReset(engine.tick.output.device);
  ReleaseEngineBlocks(engine);
}

// Takes its turn with the other host calls that replace blocks: the track slots and the
// stream it replaces are shared with UnloadDls, LoadDls and StartMidi's rewind.
int32_t ReadMidiFileInto(Engine& engine, const char* fileName) {
  std::lock_guard<std::mutex> lifecycle(engine.lifecycleMutex);
  // A null name is a file that can't be opened.
  uint64_t size = 0;
  if (fileName && !FileSizeOf(fileName, &size)) size = 0;
  PlatformFile* file = fileName ? OpenFileForReading(fileName) : nullptr;
  engine.services->writeDebugText(engine.services->context, "Hello.\n");
  if (!file) return 0;
  ByteSource source = FileByteSource(file, size);
  MergedStream stream;
  const MidiRead read =
      ReadMidiSource(*engine.services, &source, engine.lifecycle.trackSlots, &stream);
  if (read == MidiRead::kRefused) return 0;
  ReleaseMergedStream(*engine.services, Publish(engine, &engine.tick.blocks.stream, stream));
  return read == MidiRead::kRead ? 1 : 0;
}
