// The small Windows services behind the front ends: timeGetTime, MessageBoxA with no owner and
// one OK button, OutputDebugStringA, the multimedia timer's resolution request, zero-filled
// blocks of the process heap, and the module's pin.
#include <windows.h>
// After windows.h, which it needs.
#include <mmsystem.h>

#include <atomic>

#include "platform/driver.h"
#include "platform/win32/module.h"

void PinThisModule() {
  static std::atomic<bool> pinned{false};
  if (pinned.load()) return;
  // Found by an address inside it; a pin is never undone, so no handle is kept.
  HMODULE self = nullptr;
  if (GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_PIN,
                         reinterpret_cast<LPCWSTR>(&PinThisModule), &self)) {
    pinned.store(true);
  }
}

uint32_t SystemMilliseconds() {
  return timeGetTime();
}

void ShowSystemMessageBox(const char* text, const char* caption) {
  MessageBoxA(nullptr, text, caption, MB_OK);
}

void WriteSystemDebugText(const char* text) {
  OutputDebugStringA(text);
}

void BeginSystemTimerPeriod(uint32_t periodMs) {
  timeBeginPeriod(periodMs);
}

void EndSystemTimerPeriod(uint32_t periodMs) {
  timeEndPeriod(periodMs);
}

void* AllocateSystemBlock(size_t bytes) {
  return HeapAlloc(GetProcessHeap(), HEAP_ZERO_MEMORY, bytes);
}

void ReleaseSystemBlock(void* block) {
  HeapFree(GetProcessHeap(), 0, block);
}

// The heap's blocks serve the sample file as well: a 32-bit process has no huge pages to gain.
void* AllocateSystemPages(size_t /*bytes*/, size_t* /*length*/) {
  return nullptr;
}

void ReleaseSystemPages(void* /*block*/, size_t /*length*/) {}
