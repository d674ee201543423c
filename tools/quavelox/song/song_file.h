// Opens a song for the tool: checks the file, takes its division from the header and has the
// engine read it into the merged stream.
#pragma once

#include <cstdint>
#include <string>

#include "song/tempo_map.h"

struct SongFile {
  MidiDivision division;
  const uint8_t* stream = nullptr;  // the engine's merged stream, valid until the next read
  uint32_t streamFill = 0;
};

// False with a one-line message naming `path` in `*error` when the file is missing, not a
// regular file, unreadable, not a MIDI file or without a usable division, or the engine refuses it.
// "-" is standard input, read whole into memory at the first call (at most kMaxPipedSongBytes)
// and kept for later ones.
bool LoadSongFile(const std::string& path, SongFile* song, std::string* error);

// The merged stream takes twice the file's size and must fit 32 bits.
constexpr uint64_t kMaxPipedSongBytes = uint64_t{0xFFFFFFFF} / 2;
