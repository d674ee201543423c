// The byte source the table parser reads through: the open table file, or a memory buffer
// (tests and the fuzzer), so the parser's logic can be fed bytes directly.
#pragma once

#include <cstddef>
#include <cstdint>

struct PlatformFile;

struct TableReader {
  PlatformFile* file = nullptr;    // file-backed when set
  const uint8_t* bytes = nullptr;  // otherwise memory-backed: size bytes from position on
  size_t size = 0;
  size_t position = 0;
};

TableReader FileTableReader(PlatformFile* file);
TableReader MemoryTableReader(const uint8_t* bytes, size_t size);

// One read of up to `count` bytes into `buffer`; returns how many arrived (fewer only at the
// end of the data or on a file error).
size_t ReadTable(TableReader& reader, void* buffer, size_t count);
