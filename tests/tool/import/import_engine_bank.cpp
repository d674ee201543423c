/*
 * Points the engine's shared state at one bank for an object's lifetime: Load sets the search
 * paths, clears old voices, channels and blocks, then loads, and the destructor resets it all, so
 * two objects must not overlap.
 */
#include "tool/import/import_engine_bank.h"
#include "engine/exported_engine.h"

#include <gtest/gtest.h>

#include "banks/bank_files.h"
#include "platform/files.h"
#include "platform/virtual.h"
#include "quavelox.h"
#include "support/loaded_blocks.h"
#include "synth/channel_state.h"
#include "synth/voice_pool.h"

EngineBank::EngineBank(const BankImage& bank) {
  std::string error;
  if (!WriteBankDirectory(bank, files_.path(), &error)) {
    // Load is skipped here, so loaded() stays false and the test has to check it.
    ADD_FAILURE() << error;
    return;
  }
  Load(files_.path());
}

EngineBank::EngineBank(const std::string& dir) {
  Load(dir);
}

void EngineBank::Load(const std::string& dir) {
  // An empty current directory and installed bank, so exactly this bank is found.
  cwd_ = std::make_unique<ScopedWorkingDirectory>(emptyDefault_.path());
  SetDefaultBankDirectory(emptyDefault_.path().c_str());
  SetBankDirectory(dir.c_str());
  ReleaseLoadedBlocks();
  ResetVoicePool(ExportedSynth());
  ResetChannels(ExportedSynth().channels);
  // Comes last because the search uses the directories set above.
  loaded_ = LoadDls() == 1;
}

EngineBank::~EngineBank() {
  ResetVoicePool(ExportedSynth());
  ResetChannels(ExportedSynth().channels);
  ReleaseLoadedBlocks();
  // Both paths are cleared before the member directories they may name are destroyed.
  SetBankDirectory(nullptr);
  SetDefaultBankDirectory(nullptr);
}
