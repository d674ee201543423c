#include "song/engine_session.h"
#include "engine/exported_engine.h"

#include <filesystem>

#include "engine/engine_state.h"
#include "platform/files.h"
#include "platform/virtual.h"
#include "quavelox.h"

SoundApi SoundApiNamed(const std::string& name) {
  if (name == "pulse") return SoundApi::kPulse;
  if (name == "alsa") return SoundApi::kAlsa;
  if (name == "jack") return SoundApi::kJack;
  return SoundApi::kAny;
}

LiveEngine::~LiveEngine() {
  if (!stopped_) Stop();
}

bool LiveEngine::LoadBank(const std::string& bankDirectory, std::string* error) {
  // The virtual platform's services, on the system's device and timer, so the engine's notices
  // can be held back (live) while it starts.
  UseServices(ExportedEngine(), VirtualServices());
  if (!bankDirectory.empty()) {
    std::error_code ec;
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

bool LiveEngine::Start() {
  started_ = true;
  StartMidi();
  return OutputDeviceOpen(ExportedEngine());
}

void LiveEngine::Stop() {
  if (started_) StopMidi();
  ReleaseEngineBlocks(ExportedEngine());
  SetBankDirectory(nullptr);
  UseServices(ExportedEngine(), SystemServices());
  stopped_ = true;
}
