// Where a parser's bytes come from: an open platform file or a byte image in memory. The bank
// table and MIDI file parsers read through this record, so tests and fuzzers can hand them
// memory directly; the file itself is opened and read in one place.
#pragma once

#include <cstddef>
#include <cstdint>

struct PlatformFile;

struct ByteSource {
  PlatformFile* file = nullptr;    // read through the platform when set
  const uint8_t* bytes = nullptr;  // otherwise read from here
  uint64_t size = 0;       // bytes the source holds (a file's size from its directory entry)
  uint64_t consumed = 0;   // bytes handed out so far
  bool exhausted = false;  // every later read yields nothing
};

// A file source takes over `file`; CloseByteSource closes it.
ByteSource FileByteSource(PlatformFile* file, uint64_t size);
ByteSource MemoryByteSource(const uint8_t* bytes, size_t size);

// One read of up to `count` bytes into `buffer`; returns how many arrived (fewer only at the
// end of the data or on a file error).
size_t ReadBytes(ByteSource* source, void* buffer, size_t count);

// Bytes the source can still hand out, by its size.
uint64_t BytesLeft(const ByteSource* source);

// Nothing after this can be read (a chunk claimed more than the source holds).
void ExhaustBytes(ByteSource* source);

// Closes a file source; from then on it yields nothing.
void CloseByteSource(ByteSource* source);
