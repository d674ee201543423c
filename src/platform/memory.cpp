// Zero-filled blocks and file blocks from the system backend.
#include "platform/memory.h"

#include <mutex>

#include "platform/driver.h"
#include "platform/files.h"

namespace {

// The file blocks on pages of their own, so a release knows how to let each go. A bank has one.
constexpr int kMaxPageBlocks = 8;
struct PageBlock {
  void* block = nullptr;
  size_t length = 0;
};
std::mutex pageBlockMutex;
PageBlock pageBlocks[kMaxPageBlocks];

// A zero-filled block for a file's bytes and its tail: pages of its own where the system has
// them for a block this large, else the heap's.
void* AllocateFileBlock(size_t bytes) {
  {
    std::lock_guard<std::mutex> lock(pageBlockMutex);
    for (PageBlock& p : pageBlocks) {
      if (p.block) continue;
      size_t length = 0;
      p.block = AllocateSystemPages(bytes, &length);
      if (!p.block) break;
      p.length = length;
      return p.block;
    }
  }
  return AllocateSystemBlock(bytes);
}

}  // namespace

void* AllocateZeroedBlock(size_t bytes) {
  if (bytes == 0) return nullptr;
  return AllocateSystemBlock(bytes);
}

void* LoadFileBlock(PlatformFile* file, uint64_t bytes, size_t zeroTail, uint64_t* arrived) {
  *arrived = 0;
  if (bytes == 0 || bytes > SIZE_MAX - zeroTail) return nullptr;
  void* block = AllocateFileBlock(static_cast<size_t>(bytes) + zeroTail);
  if (block) *arrived = ReadFromFile(file, block, static_cast<size_t>(bytes));
  return block;
}

void ReleaseFileBlock(void* block) {
  if (!block) return;
  {
    std::lock_guard<std::mutex> lock(pageBlockMutex);
    for (PageBlock& p : pageBlocks) {
      if (p.block != block) continue;
      ReleaseSystemPages(p.block, p.length);
      p = PageBlock{};
      return;
    }
  }
  ReleaseSystemBlock(block);
}

void ReleaseBlock(void* block) {
  if (block) ReleaseSystemBlock(block);
}
