// The song file checks shared by render, play and stream.
#include "song/song_file.h"

#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "cli/interrupt.h"
#include "engine/engine_state.h"
#include "engine/exported_engine.h"
#include "midifile/midi_file_reader.h"
#include "platform/files.h"
#include "quavelox.h"
#include "song/midi_header.h"

namespace {

// Standard input copied into a file in memory, which the engine then reads like any file: its
// path under /proc/self/fd. Read once, since a pipe can be read only once.
bool StandardInputAsFile(std::string* path, std::string* error) {
  // Both outcomes last for the whole process: either the descriptor or the message is kept, so a
  // later call neither reads again nor retries after a failure. The descriptor stays open on
  // success, because the path handed out names it.
  static int held = -1;
  static std::string failure;
  if (held < 0 && failure.empty()) {
    const int fd = memfd_create("standard input", MFD_CLOEXEC);
    if (fd < 0) {
      failure = std::string("standard input: can't be held: ") + std::strerror(errno);
    } else {
      std::vector<char> buffer(1 << 16);
      uint64_t total = 0;
      for (;;) {
        const ssize_t n = read(STDIN_FILENO, buffer.data(), buffer.size());
        // A signal that isn't an interrupt request only restarts the read; after a request the
        // same errno ends it as a failure.
        if (n < 0 && errno == EINTR && !Interrupted()) continue;
        if (n < 0) {
          failure = errno == EINTR
                        ? std::string("interrupted while standard input was read")
                        : std::string("standard input: can't be read: ") + std::strerror(errno);
          break;
        }
        if (n == 0) break;
        total += static_cast<uint64_t>(n);
        // Tested before the write, so the block that crosses the limit is never stored.
        if (total > kMaxPipedSongBytes) {
          failure = "standard input: more than " + std::to_string(kMaxPipedSongBytes) +
                    " bytes, more than a MIDI file can hold";
          break;
        }
        if (write(fd, buffer.data(), static_cast<size_t>(n)) != n) {
          failure = std::string("standard input: can't be held: ") + std::strerror(errno);
          break;
        }
      }
      if (failure.empty()) {
        held = fd;
      } else {
        close(fd);
      }
    }
  }
  if (!failure.empty()) {
    *error = failure;
    return false;
  }
  *path = "/proc/self/fd/" + std::to_string(held);
  return true;
}

}  // namespace

// The cheap checks come first, so the engine sees only a regular file whose header has passed.
bool LoadSongFile(const std::string& name, SongFile* song, std::string* error) {
  std::string path = name;
  if (name == "-" && !StandardInputAsFile(&path, error)) return false;
  const std::string shown = name == "-" ? "standard input" : name;
  struct stat st;
  // stat follows the /proc link to the memory file, which counts as regular and passes the checks
  // below.
  if (stat(path.c_str(), &st) != 0) {
    *error = shown + (errno == ENOENT ? ": no such file"
                                      : ": can't be read: " + std::string(std::strerror(errno)));
    return false;
  }
  if (S_ISDIR(st.st_mode)) {
    *error = shown + ": is a directory";
    return false;
  }
  // The path is opened more than once, here for the header and again for the engine, which a pipe
  // could not serve.
  if (!S_ISREG(st.st_mode)) {
    *error = shown + ": is not a regular file";
    return false;
  }
  PlatformFile* file = OpenFileForReading(path.c_str());
  if (!file) {
    *error = shown + ": can't be read";
    return false;
  }
  // The merged stream keeps no division, so it comes from the header here.
  uint8_t header[kMidiHeaderBytes];
  const size_t got = ReadFromFile(file, header, sizeof header);
  CloseFile(file);
  if (const char* problem = MidiHeaderProblem(header, got, &song->division)) {
    *error = shown + ": " + problem;
    return false;
  }
  // Only 1 counts as success.
  if (ReadMidiFile(path.c_str()) != 1) {
    *error = shown + ": the MIDI file could not be read";
    return false;
  }
  // The lock covers taking the pointer and its fill as a pair. The bytes are not copied, so the
  // caller borrows the engine's buffer after the lock is gone.
  std::lock_guard<std::mutex> lock(ExportedEngine().engineMutex);
  song->stream = ExportedBlocks().stream.streamData;
  song->streamFill = ExportedBlocks().stream.streamFill;
  return true;
}
