// Fuzz target: arbitrary bytes written to a temporary file and read with ReadMidiFile. A built
// stream must end in its terminating zero within its capacity, equal the stream the same bytes
// give from memory, and be safe to walk.
#include <fcntl.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "engine/engine_state.h"
#include "engine/exported_engine.h"
#include "midifile/merged_stream.h"
#include "midifile/midi_file_reader.h"
#include "midifile/stream_events.h"
#include "platform/byte_source.h"
#include "quavelox.h"

namespace {

// The first call creates the file and later calls return the same path, so one process reuses a
// single file for its inputs.
const std::string& TempPath() {
  static const std::string path = [] {
    char name[] = "/tmp/quavelox-fuzz-midi-XXXXXX";
    int fd = mkstemp(name);
    if (fd < 0) std::abort();
    close(fd);
    return std::string(name);
  }();
  // Registered after path is built, so at exit the handler runs before path is destroyed and still
  // gets a live string.
  static const bool removedAtExit = [] {
    return std::atexit([] { unlink(TempPath().c_str()); }) == 0;
  }();
  (void)removedAtExit;
  return path;
}

// The file must already exist, as open gets no O_CREAT. O_TRUNC drops the tail of a longer
// previous input, and the loop carries on after a short write.
void WriteWhole(const std::string& path, const uint8_t* data, size_t size) {
  int fd = open(path.c_str(), O_WRONLY | O_TRUNC);
  if (fd < 0) std::abort();
  size_t done = 0;
  while (done < size) {
    ssize_t n = write(fd, data + done, size - done);
    if (n <= 0) std::abort();
    done += static_cast<size_t>(n);
  }
  close(fd);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  WriteWhole(TempPath(), data, size);
  int32_t result = ReadMidiFile(TempPath().c_str());
  if (result != 0 && result != 1) std::abort();
  if (result == 0) return 0;

  const MergedStream s = ExportedBlocks().stream;
  if (!s.streamData || s.streamCapacity != 2 * size) std::abort();
  if (s.streamFill < 1 || s.streamFill > s.streamCapacity) std::abort();
  // streamFill is known to be at least 1 here, so the index can't wrap below zero.
  if (s.streamData[s.streamFill - 1] != 0) std::abort();
  std::vector<uint8_t> fromFile(s.streamData, s.streamData + s.streamFill);

  StreamReader reader = StreamReaderOver(fromFile.data(), static_cast<uint32_t>(fromFile.size()));
  StreamEvent event;
  while (NextStreamEvent(&reader, &event)) {
    // Each event must move the reader forward and leave at least one byte unread, which also
    // bounds the loop by the stream's length.
    if (event.offset >= reader.pos || reader.pos >= fromFile.size()) std::abort();
  }

  ByteSource source = MemoryByteSource(data, size);
  MergedStream fromMemory;
  if (ReadMidiSource(*ExportedEngine().services, &source, ExportedEngine().lifecycle.trackSlots,
                     &fromMemory) != MidiRead::kRead)
    std::abort();
  // Compared before the release, while streamData is still held; the lengths are tested first so
  // that memcmp stays inside both.
  const bool same = fromMemory.streamFill == fromFile.size() &&
                    std::memcmp(fromMemory.streamData, fromFile.data(), fromFile.size()) == 0;
  ReleaseMergedStream(*ExportedEngine().services, fromMemory);
  if (!same) std::abort();
  return 0;
}
