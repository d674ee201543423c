// Reads of a parser's bytes from a platform file or from memory.
#include "platform/byte_source.h"

#include <cstring>

#include "platform/files.h"

ByteSource FileByteSource(PlatformFile* file, uint64_t size) {
  ByteSource source;
  source.file = file;
  source.size = size;
  return source;
}

// Null bytes force the size to 0, so BytesLeft never promises data that can't be read.
ByteSource MemoryByteSource(const uint8_t* bytes, size_t size) {
  ByteSource source;
  source.bytes = bytes;
  source.size = bytes ? size : 0;
  return source;
}

size_t ReadBytes(ByteSource* source, void* buffer, size_t count) {
  if (source->exhausted || count == 0 || !buffer) return 0;
  size_t arrived = 0;
  if (source->file) {
    arrived = ReadFromFile(source->file, buffer, count);
  } else if (source->bytes) {
    const uint64_t left = BytesLeft(source);
    // Compared in 64 bits before narrowing: with size 10 and consumed 8, a request for 4 copies 2.
    arrived = count < left ? count : static_cast<size_t>(left);
    if (arrived > 0) std::memcpy(buffer, source->bytes + source->consumed, arrived);
  }
  source->consumed += arrived;
  return arrived;
}

uint64_t BytesLeft(const ByteSource* source) {
  // File reads aren't capped at size, so consumed may pass it; this test keeps the unsigned
  // subtraction from wrapping.
  if (source->exhausted || source->consumed >= source->size) return 0;
  return source->size - source->consumed;
}

void ExhaustBytes(ByteSource* source) {
  source->exhausted = true;
}

// Closes the file but doesn't free memory bytes; clearing the handle keeps a second call from
// closing it twice.
void CloseByteSource(ByteSource* source) {
  if (source->file) CloseFile(source->file);
  source->file = nullptr;
  source->bytes = nullptr;
  source->exhausted = true;
}
