// The installed test bank and the synthesis test base.
#include "synth_fixture.h"
#include "engine/exported_engine.h"

#include <cstring>

#include "bank/little_endian.h"
#include "engine/engine_state.h"
#include "mix/mixer_settings.h"
#include "platform/memory.h"
#include "platform/virtual.h"
#include "synth/channel_state.h"
#include "synth/voice_renderer.h"

// Builds a bank in the engine's exported blocks from plain vectors, so that tests can play it
// without bank files. InstallBank encodes the maps and regions to bytes, copies the samples and
// allocates the mix buffer; RenderFrames and DispatchWord then hand those same blocks to the
// renderer and the dispatcher. mixBuffer repeats the engine's own pointer, so it is null before
// InstallBank and after ReleaseBank. SynthTest resets channels and voices but installs no bank: a
// test that renders must call InstallBank first.
int32_t* mixBuffer = nullptr;

namespace {
uint8_t* MapBlock(const std::vector<int16_t>& entries) {
  auto* block = static_cast<uint8_t*>(AllocateZeroedBlock(entries.size() * 2));
  for (size_t i = 0; i < entries.size(); ++i) {
    WriteU16LE(block + 2 * i, static_cast<uint16_t>(entries[i]));
  }
  return block;
}

uint8_t* RegionBlock(const std::vector<Region>& regions) {
  // An empty list gives a null block, paired with the count of 0 that InstallBank stores.
  if (regions.empty()) return nullptr;
  auto* block = static_cast<uint8_t*>(AllocateZeroedBlock(regions.size() * kRegionBytes));
  for (size_t i = 0; i < regions.size(); ++i)
    EncodeRegion(regions[i], block + i * kRegionBytes);
  return block;
}
}  // namespace

void InstallBank(const FixtureBank& bank) {
  // Has to come first: the assignments below overwrite the block pointers, and a test may install
  // a bank more than once.
  ReleaseBank();
  BankTable& table = ExportedBlocks().bank.table;
  table.programMap = MapBlock(bank.programMap);
  table.drumMap = MapBlock(bank.drumMap);
  table.instrumentRegions = RegionBlock(bank.instruments);
  table.instrumentCount = static_cast<int32_t>(bank.instruments.size());
  table.drumRegions = RegionBlock(bank.drums);
  table.drumCount = static_cast<int32_t>(bank.drums.size());
  BankSamples& samples = ExportedBlocks().bank.samples;
  samples.sampleCount = bank.samples.size();
  samples.sampleFileBytes = 2 * bank.samples.size();
  // The guard samples are allocated but not counted in sampleCount or sampleFileBytes, and the
  // copy below leaves them zero.
  samples.sampleMemory = static_cast<int16_t*>(
      AllocateZeroedBlock((bank.samples.size() + kSampleGuardSamples) * sizeof(int16_t)));
  if (!bank.samples.empty()) {
    std::memcpy(samples.sampleMemory, bank.samples.data(), bank.samples.size() * 2);
  }
  ExportedBlocks().mixBuffer = static_cast<int32_t*>(AllocateZeroedBlock(kMixBufferBytes));
  mixBuffer = ExportedBlocks().mixBuffer;
}

void ReleaseBank() {
  ReleaseEngineBlocks(ExportedEngine());
  mixBuffer = nullptr;
}

void RenderFrames(uint16_t frames) {
  RenderVoices(ExportedSynth(), *ExportedEngine().services, frames,
               ExportedBlocks().bank.samples.sampleMemory, ExportedBlocks().mixBuffer,
               ExportedSettings().volumeMute.load() != 0);
}

void DispatchWord(uint32_t message) {
  DispatchMidiMessage(ExportedSynth(), message, ExportedBlocks().bank);
}

void SynthTest::SetUp() {
  ResetChannels(ExportedSynth().channels);
  ResetVoicePool(ExportedSynth());
  ExportedSettings().volumeMute.store(0);
}

void SynthTest::TearDown() {
  ReleaseBank();
  ClearVirtualClock();
  ExportedSettings().volumeMute.store(0);
  ResetVoicePool(ExportedSynth());
}
