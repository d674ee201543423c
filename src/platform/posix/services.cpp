// The small POSIX services behind the front ends: the monotonic millisecond clock, the message
// box as one line on stderr, debug text, which has no channel here and is dropped, the timer
// resolution request, which the posix timer does not need, the C allocator's blocks, and
// anonymous pages for the sample file.
#include <sys/mman.h>
#include <time.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "platform/driver.h"

uint32_t SystemMilliseconds() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  uint64_t ms =
      static_cast<uint64_t>(ts.tv_sec) * 1000u + static_cast<uint64_t>(ts.tv_nsec) / 1000000u;
  return static_cast<uint32_t>(ms);
}

// The engine's own line, as it is; after a failed sound-device open, a line beside it that says
// which sound systems were tried and what to start.
void ShowSystemMessageBox(const char* text, const char* caption) {
  std::fprintf(stderr, "%s: %s\n", caption, text);
  const std::string advice = TakeSoundDeviceAdvice();
  if (!advice.empty()) std::fprintf(stderr, "quavelox: %s\n", advice.c_str());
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

namespace {

constexpr size_t kHugePageBytes = size_t{2} << 20;

}  // namespace

// A block under one huge page gains nothing from them and would cost a whole one.
void* AllocateSystemPages(size_t bytes, size_t* length) {
  if (bytes < kHugePageBytes || bytes > SIZE_MAX - 2 * kHugePageBytes) return nullptr;
  // Reserved one huge page longer, so the block can start on a huge-page boundary.
  const size_t rounded = (bytes + kHugePageBytes - 1) / kHugePageBytes * kHugePageBytes;
  const size_t reserved = rounded + kHugePageBytes;
  void* space = mmap(nullptr, reserved, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (space == MAP_FAILED) return nullptr;
  const auto base = reinterpret_cast<uintptr_t>(space);
  const uintptr_t aligned = (base + kHugePageBytes - 1) & ~(uintptr_t{kHugePageBytes} - 1);
  if (aligned > base) munmap(space, aligned - base);
  const uintptr_t end = base + reserved;
  if (end > aligned + rounded)
    munmap(reinterpret_cast<void*>(aligned + rounded), end - aligned - rounded);
  auto* block = reinterpret_cast<void*>(aligned);
  // Only the huge pages the block fills whole: its last part stays in small pages, so at most
  // a small page of it is never used.
  const size_t whole = bytes / kHugePageBytes * kHugePageBytes;
  madvise(block, whole, MADV_HUGEPAGE);  // advice: small pages serve where it is not taken
  *length = rounded;
  return block;
}

void ReleaseSystemPages(void* block, size_t length) {
  munmap(block, length);
}
