// The merged stream's one block.
#include "midifile/merged_stream.h"

#include "platform/memory.h"

MergedStream AllocateMergedStream(uint64_t capacity) {
  // Capacity and fill are 32-bit: a file of 2 GiB, doubled, is one byte past UINT32_MAX and gets
  // no block.
  if (capacity == 0 || capacity > UINT32_MAX) return MergedStream{};
  void* block = AllocateZeroedBlock(static_cast<size_t>(capacity));
  if (!block) return MergedStream{};
  return MergedStream{static_cast<uint8_t*>(block), static_cast<uint32_t>(capacity), 0};
}

void ReleaseMergedStream(const MergedStream& stream) {
  ReleaseBlock(stream.streamData);
}
