// The small POSIX services behind the front ends: the monotonic millisecond clock, the message
// box as one line on stderr, and debug text, which has no channel here and is dropped.
#include <time.h>

#include <cstdio>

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
