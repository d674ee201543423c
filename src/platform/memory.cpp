// Zero-filled blocks from the system backend, with a hook that makes one allocation fail.
#include "platform/memory.h"

#include <atomic>

#include "platform/driver.h"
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
  return AllocateSystemBlock(bytes);
}

void ReleaseBlock(void* block) {
  if (block) ReleaseSystemBlock(block);
}

void FailAllocationAfter(int succeeding) {
  allocationsBeforeFailure.store(succeeding);
}
