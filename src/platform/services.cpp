// The system's services record, over the platform's front ends.
#include "platform/services.h"

#include "platform/clock.h"
#include "platform/files.h"
#include "platform/notices.h"

namespace {

uint32_t Milliseconds(void*) {
  return MillisecondClock();
}
void MessageBox(void*, const char* text, const char* caption) {
  ShowMessageBox(text, caption);
}
void DebugText(void*, const char* text) {
  WriteDebugText(text);
}
void ChooseDirectory(void*, const char* tableName) {
  ChooseBankDirectory(tableName);
}
PlatformFile* OpenFile(void*, const char* bareName) {
  return OpenBankFile(bareName);
}
bool FileSize(void*, const char* bareName, uint64_t* size) {
  return BankFileSize(bareName, size);
}

constexpr PlatformServices kSystemServices = {nullptr,         Milliseconds, MessageBox, DebugText,
                                              ChooseDirectory, OpenFile,     FileSize};

}  // namespace

const PlatformServices& SystemServices() {
  return kSystemServices;
}
