// The small POSIX services behind the front ends: the monotonic millisecond clock, the message
// box as one line on stderr, debug text, which has no channel here and is dropped, the timer
// resolution request, which the posix timer does not need, and the C allocator's blocks.
#include <time.h>

#include <cstdio>
#include <cstdlib>

#include "platform/driver.h"

uint32_t SystemMilliseconds() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  uint64_t ms =
      static_cast<uint64_t>(ts.tv_sec) * 1000u + static_cast<uint64_t>(ts.tv_nsec) / 1000000u;
  return static_cast<uint32_t>(ms);
}

void ShowSystemMessageBox(const char* text, const char* caption) {
  std::fprintf(stderr, "%s: %s\n", caption, text);
  std::fflush(stderr);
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
