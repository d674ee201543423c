// `quavelox render SONG.mid -o OUT.wav`: an offline render to a WAV file, with a progress bar
// on a terminal and a summary line at the end; `quavelox render A.mid B.mid ... -o DIR/` renders
// each song to DIR in worker processes.
#include "song/song_commands.h"

#include <sys/stat.h>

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

// What the command line fills in. The parser writes some fields of `render` directly (output,
// bankDirectory); RunRender completes the rest from the other members before a render starts.
struct RenderCommandOptions {
  RenderOptions render;
  std::vector<std::string> songs;
  int jobs = 0;  // 0: one per processor
  // Holds a value whether or not its option was typed, so RunRender copies across only the ones
  // that were.
  MixerOptions mixer;
  bool quiet = false;
  bool verbose = false;
  uint32_t rate = kOutputRate;
  std::string format;        // empty: by the output's extension
  std::string sampleFormat;  // s16, s24 or f32
  double gainDb = 0;
  bool stems = false;
  bool json = false;
  bool noWarnings = false;
  bool normalize = false;
};

// Draws the bar from the engine's own frame count, so the times hold whatever rate the file has.
void ShowProgress(const RenderProgress& p, void*) {
  // A song whose last event is at frame 0 expects 0 frames; 1.0 keeps the division defined. The
  // tail runs past the last event, which is why the fraction is capped at 1.
  const double expected = p.framesExpected ? static_cast<double>(p.framesExpected) : 1.0;
  const double fraction = std::min(1.0, static_cast<double>(p.framesRendered) / expected);
  const double seconds = static_cast<double>(p.framesRendered) / kOutputRate;
  const double speed = p.wallSeconds > 0 ? seconds / p.wallSeconds : 0.0;
  char text[96];
  // Minutes, then the seconds left over: 75.5 s gives 75 / 60 = 1 and 75.5 - 60 = 15.5, shown as
  // 1:15.5.
  std::snprintf(text, sizeof text, "%3d%%  %d:%04.1f rendered  %.0fx real time",
                static_cast<int>(fraction * 100), static_cast<int>(seconds) / 60,
                seconds - 60 * (static_cast<int>(seconds) / 60), speed);
  DrawBarLine(fraction, text, StandardErrorColumns());
}

// Many songs, or an output that names a directory ("DIR/" or one that exists): a batch.
bool IsBatch(const RenderCommandOptions& o) {
  // With an error code the directory test doesn't throw: an output that doesn't exist yet is
  // simply no directory, and one song then goes to one file.
  std::error_code ec;
  return o.songs.size() > 1 || o.stems || o.render.output.ends_with('/') ||
         std::filesystem::is_directory(o.render.output, ec);
}

// An output over the song itself is refused as the output is opened, with its own message,
// whatever its extension.
bool NamesTheSong(const std::string& output, const std::string& song) {
  // Compares device and inode, not spelling, so a link or another path to the same file matches.
  // An output that doesn't exist yet fails the first stat and can't be the song.
  struct stat a, b;
  return stat(output.c_str(), &a) == 0 && stat(song.c_str(), &b) == 0 && a.st_dev == b.st_dev &&
         a.st_ino == b.st_ino;
}

// The file type, rate, sample format and gain asked for; a usage error for a type nobody knows
// or a combination the type can't hold.
OutputFormat ChooseFormat(const RenderCommandOptions& o, CLI::App* sub, bool batch) {
  OutputFormat f;
  std::string usage;
  // --format wins over the extension. A batch without it skips the extension test, since its
  // output names a directory, and keeps the default container.
  if (!o.format.empty()) {
    if (!ContainerNamed(o.format, &f.container)) {
      throw CommandFailed(kExitUsage, "render: --format " + o.format + ": not a known type (" +
                                          KnownContainerNames() + ")");
    }
  } else if (!batch && !ContainerOfOutput(o.render.output, &f.container, &usage) &&
             !NamesTheSong(o.render.output, o.songs.front())) {
    throw CommandFailed(kExitUsage, "render: " + usage);
  }
  // The result can be ignored: the option's own check has already limited the text to s16, s24 or
  // f32. Without the option the default sample format stays.
  if (!o.sampleFormat.empty()) ParseSampleFormat(o.sampleFormat, &f.sample);
  f.rate = o.rate;
  f.gainDb = o.gainDb;
  // o.rate holds 22050 both when it was typed and when it wasn't, so whether --rate was given is
  // passed separately.
  if (!SettleOutputFormat(&f, sub->count("--rate") > 0, &usage))
    throw CommandFailed(kExitUsage, "render: " + usage);
  return f;
}

// Copies o.render whole, so the mixer values, normalize and format must be settled in it before
// this is called.
void RunBatch(const RenderCommandOptions& o) {
  BatchOptions batch;
  batch.songs = o.songs;
  batch.directory = o.render.output;
  batch.render = o.render;
  batch.jobs = o.jobs > 0 ? o.jobs : AvailableProcessors();
  batch.progress = !o.quiet && StandardErrorIsTerminal();
  batch.stems = o.stems;
  batch.json = o.json;
  batch.warnings = !o.noWarnings;
  std::string usage;
  const int code = RenderBatch(batch, &usage);
  if (code != kExitSuccess) throw CommandFailed(code, usage);
}

// Settles the options in place, refuses combinations that can't work before any song is rendered,
// then hands over to RunBatch or renders the one song here.
void RunRender(RenderCommandOptions& o, CLI::App* sub) {
  // Asks whether the option was typed, not what it holds: an unset value leaves the engine's
  // starting setting alone, while a typed one is applied even if it equals the default.
  if (sub->count("--volume")) o.render.volume = o.mixer.volume;
  if (sub->count("--reverb-gain")) o.render.reverbGain = o.mixer.reverbGain;
  if (sub->count("--reverb-ms")) o.render.reverbMs = o.mixer.reverbMs;
  if (o.verbose)
    std::fprintf(stderr, "quavelox: bank: %s\n",
                 DescribeBankSource(SearchForBank(o.render.bankDirectory)).c_str());
  // The first reader would use standard input up, leaving a second "-" nothing to read.
  if (std::count(o.songs.begin(), o.songs.end(), "-") > 1)
    throw CommandFailed(kExitUsage, "render: standard input (-) can be read only once");
  const bool toStandardOutput = o.render.output == "-" || IsStandardOutput(o.render.output);
  // The JSON object and the audio would be mixed in one stream.
  if (o.json && toStandardOutput) {
    throw CommandFailed(kExitUsage,
                        "render: --json writes to standard output: give -o a file or DIR/");
  }
  if (o.stems && o.render.output == "-")
    throw CommandFailed(kExitUsage, "render: --stems writes a file per channel: give -o DIR/");
  // RenderSong works the gain out from the measured peak and overwrites gainDb, so a typed --gain
  // would be lost. Stems would each get a gain from their own peak, and their sum would no longer
  // be the song.
  if (o.normalize && (o.stems || sub->count("--gain"))) {
    throw CommandFailed(kExitUsage, std::string("render: --normalize sets the gain itself") +
                                        (o.stems ? "; stems so set would no longer add up"
                                                 : ": give --gain or --normalize"));
  }
  o.render.normalize = o.normalize;
  const bool batch = IsBatch(o);
  // Needs the batch decision, which settles whether the extension counts, and has to come before
  // RunBatch copies o.render.
  o.render.format = ChooseFormat(o, sub, batch);
  if (batch) return RunBatch(o);
  // Reached only for a single song and a single file. The option's presence is tested, so even
  // --jobs 1 is refused.
  if (sub->count("--jobs"))
    throw CommandFailed(kExitUsage,
                        "render: --jobs renders many songs to a directory: give -o DIR/");
  o.render.song = o.songs.front();
  const bool bar = !o.quiet && StandardErrorIsTerminal();
  if (bar) o.render.progress = ShowProgress;

  // With the audio on standard output, the summary goes with the other messages.
  std::FILE* summaryStream = toStandardOutput ? stderr : stdout;
  RenderSummary summary;
  std::string error;
  bool ok;
  {
    // The scope spans just the render. RenderSong polls the flag once per block and gives up the
    // output when it is set.
    const InterruptScope interrupt;
    o.render.stop = InterruptFlag();
    ok = RenderSong(o.render, &summary, &error);
  }
  // Comes before any message or summary, so none of them lands on what is left of the bar.
  if (bar) ClearStatusLine();
  // Tested before `ok`, because an interrupted render returns false too; it exits with the
  // signal's code, not kExitFailure, and prints no JSON object.
  if (summary.interrupted) throw CommandFailed(InterruptedExitCode(), error);
  if (!ok) {
    // A failed song still gets its object on standard output, and the error is thrown as well, so
    // the exit code shows the failure.
    if (o.json) {
      std::printf("{\"file\":%s,\"error\":%s}\n", JsonString(o.render.song).c_str(),
                  JsonString(error).c_str());
    }
    throw CommandFailed(kExitFailure, error);
  }
  const std::string shown = o.render.output == "-" ? "standard output" : o.render.output;
  if (o.json) {
    std::printf("{\"file\":%s,\"output\":%s,%s,\"losses\":%s}\n", JsonString(o.render.song).c_str(),
                JsonString(shown).c_str(), SummaryJsonFields(summary).c_str(),
                LossesJson(summary.losses).c_str());
  } else {
    PrintRenderReport(o.render.song, shown, summary, summaryStream);
  }
  // These lines go to stderr even with --json. --no-warnings drops only them: the object's
  // "losses" field stays.
  if (!o.noWarnings) PrintLosses(o.render.song, summary.losses);
}

}  // namespace

// The parser stores into the options after this function has returned, so they live in a
// shared_ptr that the callback's copy keeps alive.
void AddRenderCommand(CLI::App& app) {
  auto o = std::make_shared<RenderCommandOptions>();
  CLI::App* sub = app.add_subcommand(
      "render",
      "Render MIDI files to audio files: 22,050 Hz 16-bit stereo WAV unless asked otherwise");
  sub->add_option("songs", o->songs, "Standard MIDI Files (- reads one from standard input)")
      ->required();
  sub->add_option(
         "-o,--output", o->render.output,
         "File to write (its type from the extension or --format; - for standard output); for "
         "many songs or --stems a directory (DIR/), one file per song or channel")
      ->required();
  // The range starts at 1, so a 0 in `jobs` can only mean the option was left out, which RunBatch
  // turns into one job per processor.
  sub->add_option("-j,--jobs", o->jobs,
                  "Songs rendered at once, each by a process of its own (default: one per "
                  "processor)")
      ->check(CLI::Range(1, 1024));
  sub->add_option("--bank", o->render.bankDirectory,
                  "Directory holding DLSTable.DAT and DLSWave.dat (default: the installed bank)");
  AddMixerOptions(sub, &o->mixer);
  sub->add_option("--rate", o->rate,
                  "Sample rate of the file in Hz, 8000-192000 (default 22050, the engine's own; "
                  "other rates are converted with libsoxr)")
      ->check(CLI::Range(kLowestOutputRate, kHighestOutputRate));
  sub->add_option("--format", o->format,
                  "File type: wav, flac, ogg, opus, aiff, au or raw (default: by the output's "
                  "extension; -o - writes WAV)");
  sub->add_option("--sample-format", o->sampleFormat,
                  "Samples of a WAV, FLAC, AIFF, AU or raw file: s16 (default), s24 or f32")
      ->check(CLI::IsMember({"s16", "s24", "f32"}));
  sub->add_option("--gain", o->gainDb,
                  "Gain in dB after the engine, -60 to 40 (default 0); samples it takes beyond "
                  "full scale count as clipped, except in a float file")
      ->check(NumberInRange(-60.0, 40.0));
  sub->add_flag("--normalize", o->normalize,
                "Render twice: the first pass finds the peak, the second puts it at -1 dBFS");
  sub->add_flag("--stems", o->stems,
                "A file per channel that sounds, in -o DIR/: SONG.chNN.wav, each the song with "
                "the other channels muted");
  sub->add_flag("--json", o->json,
                "A JSON object per song on standard output instead of the summary line");
  sub->add_flag("--no-warnings", o->noWarnings,
                "Leave out the lines about what the engine can't play as the song asks");
  sub->add_flag("-q,--quiet", o->quiet, "No progress bar");
  sub->add_flag("-v,--verbose", o->verbose,
                "Also say on stderr which bank is used and why (--bank, the current directory "
                "or the installed one)");
  sub->callback([o, sub] { RunRender(*o, sub); });
}
