// Helpers shared by the reader's tests.
#include "midi_file_test_support.h"
#include "engine/exported_engine.h"

#include "engine/engine_state.h"
#include "platform/byte_source.h"
#include "quavelox.h"

// Feeds the reader's tests in two ways: through a file on disk, whose result stays in the engine's
// own stream, or from memory into a local stream that is copied out and released.
int ReadFixture(const TempDir& dir, const Bytes& bytes, const std::string& name) {
  dir.Write(name, bytes);
  return ReadMidiFile(dir.File(name).c_str());
}

const MergedStream& EngineStream() {
  return ExportedBlocks().stream;
}

Bytes StreamBytes() {
  const MergedStream& s = EngineStream();
  if (!s.streamData) return {};
  return Bytes(s.streamData, s.streamData + s.streamFill);
}

MidiRead ReadImage(const Bytes& file, Bytes* stream) {
  ByteSource source = MemoryByteSource(file.data(), file.size());
  MergedStream merged;
  const MidiRead read = ReadMidiSource(*ExportedEngine().services, &source,
                                       ExportedEngine().lifecycle.trackSlots, &merged);
  stream->assign(merged.streamData, merged.streamData + merged.streamFill);
  // The copy above has to come first; `merged` is local, so its block must be released here.
  ReleaseMergedStream(*ExportedEngine().services, merged);
  return read;
}
