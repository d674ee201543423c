// Zero-filled blocks from the C allocator, with a hook that makes one allocation fail.
#include "platform/memory.h"

#include <atomic>
#include <cstdlib>

#include "platform/virtual.h"

namespace {
std::atomic<int> allocationsBeforeFailure{-1};
}

void* AllocateZeroedBlock(size_t bytes) {
  if (bytes == 0) return nullptr;
  int left = allocationsBeforeFailure.load();
  while (left >= 0) {
    if (allocationsBeforeFailure.compare_exchange_weak(left, left - 1)) {
      if (left == 0) return nullptr;
      break;
    }
  }
  return std::calloc(1, bytes);
}

void ReleaseBlock(void* block) {
  std::free(block);
}

void FailAllocationAfter(int succeeding) {
  allocationsBeforeFailure.store(succeeding);
}
