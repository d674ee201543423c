// Helpers shared by the reader's tests.
#include "midi_file_test_support.h"

#include "quavelox.h"

int ReadFixture(const TempDir& dir, const Bytes& bytes, const std::string& name) {
  dir.Write(name, bytes);
  return ReadMidiFile(dir.File(name).c_str());
}

Bytes StreamBytes() {
  if (!mergedStream.streamData) return {};
  return Bytes(mergedStream.streamData, mergedStream.streamData + mergedStream.streamFill);
}
