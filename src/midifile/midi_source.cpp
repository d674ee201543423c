// Reads of a MIDI file's bytes from a platform file or from memory.
#include "midifile/midi_source.h"

#include <cstring>

#include "platform/files.h"

MidiSource FileSource(PlatformFile* file, uint64_t size) {
  return MidiSource{file, nullptr, size, 0, false};
}

MidiSource MemorySource(const uint8_t* bytes, size_t size) {
  // A null image counts as empty whatever `size` says.
  return MidiSource{nullptr, bytes, bytes ? size : 0, 0, false};
}

size_t ReadSourceBytes(MidiSource* source, void* buffer, size_t count) {
  if (source->exhausted || count == 0) return 0;
  size_t arrived = 0;
  if (source->file) {
    arrived = ReadFromFile(source->file, buffer, count);
  } else if (source->bytes) {
    uint64_t left = SourceBytesLeft(source);
    // Cut to what is left, so the copy stays inside the image: with 10 bytes held and 8 consumed,
    // a request for 4 gets 2.
    arrived = count < left ? count : static_cast<size_t>(left);
    std::memcpy(buffer, source->bytes + source->consumed, arrived);
  }
  source->consumed += arrived;
  return arrived;
}

uint64_t SourceBytesLeft(const MidiSource* source) {
  // A file can yield more than its stated size; without this test the unsigned subtraction would
  // wrap.
  if (source->exhausted || source->consumed >= source->size) return 0;
  return source->size - source->consumed;
}

void ExhaustSource(MidiSource* source) {
  source->exhausted = true;
}

void CloseSource(MidiSource* source) {
  if (source->file) CloseFile(source->file);
  // Cleared so that a second close doesn't close the file again.
  source->file = nullptr;
  source->bytes = nullptr;
  source->exhausted = true;
}
