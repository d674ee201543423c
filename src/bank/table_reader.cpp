// File- and memory-backed reads for the table parser.
#include "bank/table_reader.h"

#include <cstring>

#include "platform/files.h"

TableReader FileTableReader(PlatformFile* file) {
  TableReader reader;
  reader.file = file;
  return reader;
}

TableReader MemoryTableReader(const uint8_t* bytes, size_t size) {
  TableReader reader;
  reader.bytes = bytes;
  // A null buffer counts as empty, so ReadTable returns 0 without touching it.
  reader.size = bytes ? size : 0;
  return reader;
}

size_t ReadTable(TableReader& reader, void* buffer, size_t count) {
  if (count == 0 || !buffer) return 0;
  if (reader.file) return ReadFromFile(reader.file, buffer, count);
  size_t left = reader.size - reader.position;
  // The cap keeps position from passing size, so the subtraction above can't wrap: size 10,
  // position 8 and count 4 copy 2 bytes.
  size_t n = count < left ? count : left;
  if (n > 0) std::memcpy(buffer, reader.bytes + reader.position, n);
  reader.position += n;
  return n;
}
