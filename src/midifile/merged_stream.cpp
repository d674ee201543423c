// The merged stream's one block and its reference.
#include "midifile/merged_stream.h"

#include "platform/memory.h"

MergedStream mergedStream{nullptr, 0, 0};

bool AllocateMergedStream(uint64_t capacity) {
  ReleaseMergedStream();
  if (capacity == 0 || capacity > UINT32_MAX) return false;
  void* block = AllocateZeroedBlock(static_cast<size_t>(capacity));
  if (!block) return false;
  mergedStream.streamData = static_cast<uint8_t*>(block);
  mergedStream.streamCapacity = static_cast<uint32_t>(capacity);
  mergedStream.streamFill = 0;
  return true;
}

void ReleaseMergedStream() {
  ReleaseBlock(mergedStream.streamData);
  mergedStream.streamData = nullptr;
  mergedStream.streamCapacity = 0;
  mergedStream.streamFill = 0;
}
