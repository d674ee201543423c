// Where a MIDI file's bytes come from: an open platform file or a byte image in memory. The
// reader parses through this record, so tests and fuzzers can hand it memory directly.
#pragma once

#include <cstddef>
#include <cstdint>

struct PlatformFile;

struct MidiSource {
  PlatformFile* file;    // read through the platform when set
  const uint8_t* bytes;  // otherwise read from here
  uint64_t size;         // bytes the source holds (a file's size from its directory entry)
  uint64_t consumed;     // bytes handed out so far
  bool exhausted;        // every later read yields nothing
};

MidiSource FileSource(PlatformFile* file, uint64_t size);
MidiSource MemorySource(const uint8_t* bytes, size_t size);

// Up to `count` bytes into `buffer`; returns how many arrived.
size_t ReadSourceBytes(MidiSource* source, void* buffer, size_t count);

// Bytes the source can still hand out, by its size.
uint64_t SourceBytesLeft(const MidiSource* source);

// Skips what a chunk claims beyond the source's end: nothing after it can be read.
void ExhaustSource(MidiSource* source);

// Closes a file source; from then on it yields nothing.
void CloseSource(MidiSource* source);
