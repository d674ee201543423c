// The song file checks shared by render, play and stream.
#include "song/song_file.h"
#include "engine/exported_engine.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstring>

#include "engine/engine_state.h"
#include "midifile/midi_file_reader.h"
#include "platform/files.h"
#include "quavelox.h"

bool LoadSongFile(const std::string& path, SongFile* song, std::string* error) {
  struct stat st;
  if (stat(path.c_str(), &st) != 0) {
    *error = path + (errno == ENOENT ? ": no such file"
                                     : ": can't be read: " + std::string(std::strerror(errno)));
    return false;
  }
  if (S_ISDIR(st.st_mode)) {
    *error = path + ": is a directory";
    return false;
  }
  if (!S_ISREG(st.st_mode)) {
    *error = path + ": is not a regular file";
    return false;
  }
  PlatformFile* file = OpenFileForReading(path.c_str());
  if (!file) {
    *error = path + ": can't be read";
    return false;
  }
  // The merged stream keeps no division, so it comes from the header here.
  uint8_t header[kMidiHeaderBytes];
  const size_t got = ReadFromFile(file, header, sizeof header);
  CloseFile(file);
  if (got < sizeof header || std::memcmp(header, "MThd", 4) != 0) {
    *error = path + ": not a MIDI file";
    return false;
  }
  const int tracks = (header[10] << 8) | header[11];
  if (tracks > kMaxTracks) {
    *error = path + ": more than 255 tracks";
    return false;
  }
  if (!ReadMidiDivision(header, sizeof header, &song->division)) {
    *error = path + ": its header gives no ticks per beat or frame";
    return false;
  }
  if (ReadMidiFile(path.c_str()) != 1) {
    *error = path + ": the MIDI file could not be read";
    return false;
  }
  std::lock_guard<std::mutex> lock(ExportedEngine().engineMutex);
  song->stream = ExportedBlocks().stream.streamData;
  song->streamFill = ExportedBlocks().stream.streamFill;
  return true;
}
