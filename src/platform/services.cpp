// The system's services record, over the platform's front ends.
#include "platform/services.h"

#include "platform/clock.h"
#include "platform/driver.h"
#include "platform/files.h"
#include "platform/memory.h"
#include "platform/notices.h"

namespace {

// Each adapter here fits a front end to the record's function-pointer type by dropping the context
// argument, which is null in this record.
void* Allocate(void*, size_t bytes) {
  return AllocateZeroedBlock(bytes);
}
void Release(void*, void* block) {
  // This one-argument call is not the ReleaseBlock overload of services.h, which goes through a
  // record and, given this one, would come straight back here.
  ReleaseBlock(block);
}
void* LoadFile(void*, PlatformFile* file, uint64_t bytes, size_t zeroTail, uint64_t* arrived) {
  return LoadFileBlock(file, bytes, zeroTail, arrived);
}
void ReleaseFile(void*, void* block) {
  ReleaseFileBlock(block);
}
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

// Entries are matched to fields by position. Release and ReleaseFile share a signature, as do
// DebugText and ChooseDirectory, so swapping either pair would still compile.
constexpr PlatformServices kSystemServices = {
    nullptr,   Allocate,        Release,  LoadFile, ReleaseFile,    Milliseconds, MessageBox,
    DebugText, ChooseDirectory, OpenFile, FileSize, &systemWaveOut, &systemTimer};

}  // namespace

// The reference stays valid for the whole run, and the record is a compile-time constant, so
// static initializers may call this too.
const PlatformServices& SystemServices() {
  return kSystemServices;
}
