#include "song/engine_session.h"

#include "engine/engine_state.h"
#include "engine/exported_engine.h"
#include "host/offline_engine.h"
#include "platform/bank_search.h"
#include "platform/files.h"
#include "platform/virtual.h"
#include "quavelox.h"

BankSearch SearchForBank(const std::string& bankDirectory) {
  // The table's name, as the bank's loader and every --help have it.
  return BankSearch{bankDirectory, FindDefaultBankDirectory("DLSTable.DAT"),
                    ThisSystemBankSearch().installedBankDirectories()};
}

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
  if (LoadExportedBank(bankDirectory, error)) return true;
  *error += BankFailureHint(SearchForBank(bankDirectory));
  return false;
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
