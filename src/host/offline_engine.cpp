// The offline engine session.
#include "host/offline_engine.h"

#include <filesystem>

#include "engine/engine_state.h"
#include "platform/files.h"
#include "platform/virtual.h"
#include "quavelox.h"
#include "units.h"

namespace {

// Takes the running total, not one step, so truncation never adds up: 96 frames give 4 ms, where
// three steps of 32 would give 1 ms each.
uint32_t MillisecondsAt(uint64_t frame) {
  return static_cast<uint32_t>(frame * 1000 / kOutputRate);
}

}  // namespace

OfflineEngine::OfflineEngine() : previous_(ExportedEngine().services) {
  UseServices(ExportedEngine(), VirtualServices());
  SelectOutputDriver(OutputDriver::kVirtual);
  ResetVirtualWaveOut();
  SetVirtualTimerMinPeriod(1);
  // Song time drives the clock, so the renderer's time budget never cuts a voice short.
  SetVirtualClock(0);
}

OfflineEngine::~OfflineEngine() {
  // Stopping and releasing come first, while the services set by the constructor are still in
  // place.
  StopMidi();
  ReleaseEngineBlocks(ExportedEngine());
  ResetVirtualWaveOut();
  SelectOutputDriver(OutputDriver::kSystem);
  ClearVirtualClock();
  SetBankDirectory(nullptr);
  UseServices(ExportedEngine(), *previous_);
}

bool OfflineEngine::LoadBank(const std::string& bankDirectory, std::string* error) {
  if (!bankDirectory.empty()) {
    std::error_code ec;
    // With `ec` a failed lookup returns false instead of throwing.
    if (!std::filesystem::is_directory(bankDirectory, ec)) {
      *error = bankDirectory + ": no such bank directory";
      return false;
    }
  }
  SetBankDirectory(bankDirectory.empty() ? nullptr : bankDirectory.c_str());
  if (LoadDls() != 1) {
    *error = "the sound bank could not be loaded";
    return false;
  }
  return true;
}

void OfflineEngine::Start() {
  // A paused engine would resume on StartMidi; stopping first makes the start fresh.
  StopMidi();
  framesPlayed_ = 0;
  SetVirtualClock(0);
  StartMidi();
}

void OfflineEngine::Play(uint32_t frames, int16_t* played) {
  // The device must move before the tick fires, because the tick renders the distance played since
  // the previous one.
  AdvanceVirtualWaveOut(frames, played);
  framesPlayed_ += frames;
  SetVirtualClock(MillisecondsAt(framesPlayed_));
  FireVirtualTimer();
}
