// `quavelox render SONG.mid -o OUT.wav`: an offline render to a WAV file, with a progress bar
// on a terminal and a summary line at the end; `quavelox render A.mid B.mid ... -o DIR/` renders
// each song to DIR in worker processes.
#include "song/song_commands.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "cli/command.h"
#include "cli/interrupt.h"
#include "cli/output_file.h"
#include "cli/status_line.h"
#include "platform/terminal.h"
#include "song/batch_render.h"
#include "song/engine_session.h"
#include "song/render_song.h"
#include "units.h"

namespace {

struct RenderCommandOptions {
  RenderOptions render;
  std::vector<std::string> songs;
  int jobs = 0;  // 0: one per processor
  MixerOptions mixer;
  bool quiet = false;
  bool verbose = false;
};

void ShowProgress(const RenderProgress& p, void*) {
  const double expected = p.framesExpected ? static_cast<double>(p.framesExpected) : 1.0;
  const double fraction = std::min(1.0, static_cast<double>(p.framesRendered) / expected);
  const double seconds = static_cast<double>(p.framesRendered) / kOutputRate;
  const double speed = p.wallSeconds > 0 ? seconds / p.wallSeconds : 0.0;
  char text[96];
  std::snprintf(text, sizeof text, "%3d%%  %d:%04.1f rendered  %.0fx real time",
                static_cast<int>(fraction * 100), static_cast<int>(seconds) / 60,
                seconds - 60 * (static_cast<int>(seconds) / 60), speed);
  DrawBarLine(fraction, text, StandardErrorColumns());
}

// Many songs, or an output that names a directory ("DIR/" or one that exists): a batch.
bool IsBatch(const RenderCommandOptions& o) {
  std::error_code ec;
  return o.songs.size() > 1 || o.render.output.ends_with('/') ||
         std::filesystem::is_directory(o.render.output, ec);
}

void RunBatch(const RenderCommandOptions& o) {
  BatchOptions batch;
  batch.songs = o.songs;
  batch.directory = o.render.output;
  batch.render = o.render;
  batch.jobs = o.jobs > 0 ? o.jobs : AvailableProcessors();
  batch.progress = !o.quiet && StandardErrorIsTerminal();
  std::string usage;
  const int code = RenderBatch(batch, &usage);
  if (code != kExitSuccess) throw CommandFailed(code, usage);
}

void RunRender(RenderCommandOptions& o, CLI::App* sub) {
  if (sub->count("--volume")) o.render.volume = o.mixer.volume;
  if (sub->count("--reverb-gain")) o.render.reverbGain = o.mixer.reverbGain;
  if (sub->count("--reverb-ms")) o.render.reverbMs = o.mixer.reverbMs;
  if (o.verbose)
    std::fprintf(stderr, "quavelox: bank: %s\n",
                 DescribeBankSource(SearchForBank(o.render.bankDirectory)).c_str());
  if (IsBatch(o)) return RunBatch(o);
  if (sub->count("--jobs"))
    throw CommandFailed(kExitUsage,
                        "render: --jobs renders many songs to a directory: give -o DIR/");
  o.render.song = o.songs.front();
  const bool bar = !o.quiet && StandardErrorIsTerminal();
  if (bar) o.render.progress = ShowProgress;

  // With the WAV on standard output, the summary goes with the other messages.
  std::FILE* summaryStream = IsStandardOutput(o.render.output) ? stderr : stdout;
  RenderSummary summary;
  std::string error;
  bool ok;
  {
    const InterruptScope interrupt;
    o.render.stop = InterruptFlag();
    ok = RenderSong(o.render, &summary, &error);
  }
  if (bar) ClearStatusLine();
  if (summary.interrupted) throw CommandFailed(InterruptedExitCode(), error);
  if (!ok) throw CommandFailed(kExitFailure, error);
  PrintRenderReport(o.render.song, o.render.output, summary, summaryStream);
}

}  // namespace

void AddRenderCommand(CLI::App& app) {
  auto o = std::make_shared<RenderCommandOptions>();
  CLI::App* sub =
      app.add_subcommand("render", "Render a MIDI file to a 22,050 Hz 16-bit stereo WAV file");
  sub->add_option("songs", o->songs, "Standard MIDI Files")->required();
  sub->add_option("-o,--output", o->render.output,
                  "WAV file to write; for many songs a directory (DIR/), one WAV per song")
      ->required();
  sub->add_option("-j,--jobs", o->jobs,
                  "Songs rendered at once, each by a process of its own (default: one per "
                  "processor)")
      ->check(CLI::Range(1, 1024));
  sub->add_option("--bank", o->render.bankDirectory,
                  "Directory holding DLSTable.DAT and DLSWave.dat (default: the installed bank)");
  AddMixerOptions(sub, &o->mixer);
  sub->add_flag("-q,--quiet", o->quiet, "No progress bar");
  sub->add_flag("-v,--verbose", o->verbose,
                "Also say on stderr which bank is used and why (--bank, the current directory "
                "or the installed one)");
  sub->callback([o, sub] { RunRender(*o, sub); });
}
