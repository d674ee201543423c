// Offline rendering: plays a song's merged stream through the engine on the virtual device and
// writes what the device plays to a WAV file.
#pragma once

#include <csignal>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>

#include "cli/output_file.h"
#include "song/audio_output.h"
#include "song/song_losses.h"
#include "units.h"

struct RenderProgress {
  uint64_t framesRendered;  // song time rendered so far
  uint64_t framesExpected;  // up to the last event; the release tail comes after
  double wallSeconds;       // since the render started
};

using RenderProgressFunction = void (*)(const RenderProgress& progress, void* user);

struct RenderOptions {
  std::string song;
  std::string output;
  std::string bankDirectory;  // empty: the platform's own search
  std::optional<float> volume;
  std::optional<float> reverbGain;
  std::optional<int> reverbMs;
  OutputFormat format;               // the file's type, rate, sample format and gain
  uint16_t playedChannels = 0xFFFF;  // a bit per channel whose notes sound (a stem's one)
  // Two passes: the first finds the peak, the second renders with the gain that puts it at
  // kNormalizedPeakDb (instead of format.gainDb).
  bool normalize = false;
  RenderProgressFunction progress = nullptr;  // called about ten times a second of wall time
  void* progressUser = nullptr;
  // When set (by a signal handler), the render stops at the next block and writes no file.
  const volatile std::sig_atomic_t* stop = nullptr;
  // `output` as BeginOutputFile left it, by a caller that must know its temporary's name (a
  // batch, whose workers render): written instead of opening `output`, and on any failure,
  // even before the render starts, discarded.
  std::optional<OutputFile> begunOutput;
};

struct RenderSummary {
  uint64_t frames = 0;           // frames in the file
  uint32_t rate = kOutputRate;   // the file's frames a second
  int peak = 0;                  // largest absolute sample, 32768 at full scale
  uint64_t clipped = 0;          // samples at full scale
  int mostVoices = 0;            // most voices sounding after one tick
  bool nothingPlayable = false;  // the song has no note to play
  bool interrupted = false;      // `stop` was set; no file was written
  SongLosses losses;             // what the engine could not play as the song asks
};

constexpr uint32_t kMaxTailFrames = 5 * kOutputRate;  // after the last event
constexpr double kNormalizedPeakDb = -1.0;

// Renders `options.song` to `options.output`, opened as an OutputFile: a regular file or a new
// name is written under a temporary name and renamed when complete, so a failed or interrupted
// render leaves no partial file; a device or FIFO is written through. False with a one-line
// message in `*error`.
bool RenderSong(const RenderOptions& options, RenderSummary* summary, std::string* error);

// Reads the song for what each channel plays and what the engine will ignore, as a render
// would. False with a one-line message in `*error`.
bool SurveySongFile(const std::string& song, SongChannels* channels, SongLosses* losses,
                    std::string* error);

// "12.3 s, peak -4.5 dBFS, 0 clipped samples, at most 17 voices at once"
std::string DescribeRender(const RenderSummary& summary);

// The loss report of a song: "quavelox: SONG: " and one line per kind of loss, on stderr.
void PrintLosses(const std::string& song, const SongLosses& losses);

// The JSON object of a rendered file's figures ("duration", "rate", "peak_dbfs",
// "clipped_samples", "voices_at_most"), without its braces.
std::string SummaryJsonFields(const RenderSummary& summary);

// The lines a finished render prints: "OUT: " and its description on `stream`, after a warning
// on stderr when the song had no notes.
void PrintRenderReport(const std::string& song, const std::string& output,
                       const RenderSummary& summary, std::FILE* stream);
