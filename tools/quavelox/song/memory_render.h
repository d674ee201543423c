// A whole song rendered through one embedding engine into memory, sample for sample what
// `quavelox render` writes to its WAV file for the same song and mixer options, for the Python
// module and the WebAssembly build. Plain C++: the module calls it without the interpreter's
// lock, so songs render on many threads at once.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

struct quavelox_engine;

// An engine on the bank in `bankDirectory`, or, when that is empty, the bank the engine's own
// search finds, then the one in `fallbackDirectory` (the installed bank seen from the module).
// nullptr with the engine's one-line reason in `*error` (the first reason, when both fail).
quavelox_engine* OpenEngine(const std::string& bankDirectory, const std::string& fallbackDirectory,
                            std::string* error);

struct SongRenderOptions {
  std::string bankDirectory;      // empty: the engine's own search, then the fallback
  std::string fallbackDirectory;  // as for OpenEngine
  std::optional<float> volume;
  std::optional<float> reverbGain;
  std::optional<int> reverbMs;
};

// Why a render failed, so the module can raise the matching Python exception.
enum class SongRenderFailure : uint8_t {
  kNone,
  kNoSuchFile,   // the song's path names nothing
  kIsDirectory,  // the song's path is a directory
  kUnreadable,   // not a regular file, or it can't be opened or read
  kBadSong,      // not a MIDI file, too many tracks, no division, too long
  kBank,         // the engine could not be opened on the bank
};

struct SongRenderResult {
  std::unique_ptr<int16_t[]> samples;  // interleaved left/right; `frames` of them count
  uint64_t frames = 0;
  SongRenderFailure failure = SongRenderFailure::kNone;
  std::string error;  // one line, naming the song or the bank
};

// Reads and renders `path`. Thread-safe: each call opens an engine of its own.
SongRenderResult RenderSongToMemory(const std::string& path, const SongRenderOptions& options);
