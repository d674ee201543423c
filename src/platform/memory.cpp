// Zero-filled blocks and file blocks from the system backend, with a hook that makes one
// allocation fail.
#include "platform/memory.h"

#include <atomic>
#include <mutex>

#include "platform/driver.h"
#include "platform/files.h"
#include "platform/virtual.h"

namespace {

std::atomic<int> allocationsBeforeFailure{-1};

// False for the allocation the test hook fails.
bool AllocationAllowed() {
  int left = allocationsBeforeFailure.load();
  while (left >= 0) {
    if (allocationsBeforeFailure.compare_exchange_weak(left, left - 1)) return left != 0;
  }
  return true;
}

// The file blocks that are mappings, so a release knows how to let each go. A bank has one.
constexpr int kMaxMappings = 8;
struct Mapping {
  void* block = nullptr;
  size_t length = 0;
};
std::mutex mappingMutex;
Mapping mappings[kMaxMappings];

}  // namespace

void* AllocateZeroedBlock(size_t bytes) {
  if (bytes == 0 || !AllocationAllowed()) return nullptr;
  return AllocateSystemBlock(bytes);
}

void* LoadFileBlock(PlatformFile* file, uint64_t bytes, size_t zeroTail, bool writable,
                    uint64_t* arrived) {
  *arrived = 0;
  if (bytes == 0 || bytes > SIZE_MAX - zeroTail || !AllocationAllowed()) return nullptr;
  {
    std::lock_guard<std::mutex> lock(mappingMutex);
    for (Mapping& m : mappings) {
      if (m.block) continue;
      size_t length = 0;
      m.block = MapSystemFile(file, bytes, zeroTail, writable, &length);
      if (!m.block) break;
      m.length = length;
      *arrived = bytes;
      return m.block;
    }
  }
  void* block = AllocateSystemBlock(static_cast<size_t>(bytes) + zeroTail);
  if (block) *arrived = ReadFromFile(file, block, static_cast<size_t>(bytes));
  return block;
}

void ReleaseFileBlock(void* block) {
  if (!block) return;
  {
    std::lock_guard<std::mutex> lock(mappingMutex);
    for (Mapping& m : mappings) {
      if (m.block != block) continue;
      UnmapSystemFile(m.block, m.length);
      m = Mapping{};
      return;
    }
  }
  ReleaseSystemBlock(block);
}

void ReleaseBlock(void* block) {
  if (block) ReleaseSystemBlock(block);
}

void FailAllocationAfter(int succeeding) {
  allocationsBeforeFailure.store(succeeding);
}
