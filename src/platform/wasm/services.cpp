// The small services of the WebAssembly build, behind the same front ends as posix/: the
// browser's monotonic clock, the message box as one line on stderr (the console), no debug
// channel and no timer resolution to ask for, the C allocator's blocks, and no pages of its own
// (the sample file takes a heap block).
#include <emscripten/emscripten.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "platform/driver.h"

uint32_t SystemMilliseconds() {
  return static_cast<uint32_t>(static_cast<uint64_t>(emscripten_get_now()));
}

void ShowSystemMessageBox(const char* text, const char* caption) {
  std::fprintf(stderr, "%s: %s\n", caption, text);
}

void WriteSystemDebugText(const char* /*text*/) {}

void BeginSystemTimerPeriod(uint32_t /*periodMs*/) {}
void EndSystemTimerPeriod(uint32_t /*periodMs*/) {}

void* AllocateSystemBlock(size_t bytes) {
  return std::calloc(1, bytes);
}

void ReleaseSystemBlock(void* block) {
  std::free(block);
}

void* AllocateSystemPages(size_t /*bytes*/, size_t* /*length*/) {
  return nullptr;
}

void ReleaseSystemPages(void* /*block*/, size_t /*length*/) {}
