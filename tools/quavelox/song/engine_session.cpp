// Bank loading and voice counting for the tool's sequencer.
#include "song/engine_session.h"

#include <filesystem>
#include <mutex>

#include "engine/engine_state.h"
#include "platform/files.h"
#include "platform/notices.h"
#include "platform/virtual.h"
#include "quavelox.h"

bool LoadSongBank(const std::string& bankDirectory, std::string* error) {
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

void UnloadSongBank() {
  RecordNotices(true);
  UnloadDls();
  RecordNotices(false);
  ClearRecordedNotices();
  SetBankDirectory(nullptr);
}

int CountSoundingVoices() {
  return ActiveVoiceCount();
}
