// `quavelox play SONG.mid`: live playback on the default sound device. The engine's own timer
// renders; this thread sends each event at its wall-clock time and shows one progress line.
// Ctrl-C (or SIGTERM, SIGHUP) stops cleanly (StopMidi, the bank released) and exits 128 + the
// signal.
#include "song/song_commands.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <thread>

#include "cli/command.h"
#include "cli/interrupt.h"
#include "cli/status_line.h"
#include "engine/engine_state.h"
#include "engine/exported_engine.h"
#include "platform/system_device.h"
#include "platform/terminal.h"
#include "quavelox.h"
#include "song/engine_session.h"
#include "song/render_song.h"
#include "song/song_file.h"
#include "song/song_plan.h"
#include "units.h"

namespace {

constexpr auto kPollInterval = std::chrono::milliseconds(50);
// What the device still holds when the render stops: one lap of the ring, plus the echo.
constexpr auto kDrainTime = std::chrono::milliseconds(300);

struct PlayOptions {
  std::string song;
  std::string bankDirectory;
  std::string audioDriver;
  bool quiet = false;
};

using Clock = std::chrono::steady_clock;

Clock::duration FrameTime(uint64_t frame) {
  return std::chrono::duration_cast<Clock::duration>(
      std::chrono::duration<double>(static_cast<double>(frame) / kOutputRate));
}

void ShowPlayProgress(double seconds, double total, int voices) {
  auto mmss = [](double s, char* out, size_t size) {
    const int whole = static_cast<int>(s);
    std::snprintf(out, size, "%d:%02d", whole / 60, whole % 60);
  };
  char now[16], end[16];
  mmss(seconds, now, sizeof now);
  mmss(total, end, sizeof end);
  const std::string line = std::string("playing ") + now + " / " + end + "  " +
                           CountOf(static_cast<uint64_t>(voices), "voice");
  // A narrow terminal loses the hint first.
  const std::string hinted = line + "  (Ctrl-C stops)";
  const int columns = StandardErrorColumns();
  DrawStatusLine(static_cast<int>(hinted.size()) < columns ? hinted : line, columns);
}

// Sends the song's messages at their wall-clock times until the song has died away or it is
// interrupted, then lets the device play what the engine has rendered.
void PlaySong(const SongFile& song, bool showProgress) {
  const uint64_t lastEventFrame =
      SurveySong(song.stream, song.streamFill, song.division).lastEventFrame;
  SongSchedule schedule = StartSchedule(song.stream, song.streamFill, song.division);
  const double total = static_cast<double>(lastEventFrame) / kOutputRate;
  const Clock::time_point start = Clock::now();
  const Clock::time_point lastEvent = start + FrameTime(lastEventFrame);
  const Clock::time_point tailLimit = lastEvent + FrameTime(kMaxTailFrames);
  while (!Interrupted()) {
    const Clock::time_point now = Clock::now();
    while (!schedule.done && start + FrameTime(schedule.next.frame) <= now) {
      MidiMessage(schedule.next.message);
      AdvanceSchedule(&schedule);
    }
    // After the last event, the song ends when its last voice has died away.
    if (schedule.done && now >= lastEvent &&
        (ActiveVoiceCount(ExportedEngine()) == 0 || now >= tailLimit)) {
      break;
    }
    if (showProgress) {
      const double played = std::chrono::duration<double>(Clock::now() - start).count();
      ShowPlayProgress(played, total, ActiveVoiceCount(ExportedEngine()));
    }
    Clock::time_point wake = now + kPollInterval;
    if (!schedule.done) wake = std::min(wake, start + FrameTime(schedule.next.frame));
    std::this_thread::sleep_until(wake);
  }
  // Let the device play what the engine has rendered, unless the user asked to stop now.
  const Clock::time_point drainEnd = Clock::now() + kDrainTime;
  while (!Interrupted() && Clock::now() < drainEnd)
    std::this_thread::sleep_for(kPollInterval / 5);
  if (showProgress) std::fprintf(stderr, "\n");
}

void RunPlay(const PlayOptions& o) {
  SongFile song;
  std::string error;
  if (!LoadSongFile(o.song, &song, &error)) throw CommandFailed(kExitFailure, error);
  LiveEngine engine;
  if (!engine.LoadBank(o.bankDirectory, &error)) throw CommandFailed(kExitFailure, error);
  SelectSoundApi(SoundApiNamed(o.audioDriver));
  if (!engine.Start()) throw CommandFailed(kExitFailure);  // the engine's message says why
  {
    // Ctrl-C is taken only while the song plays, and until the engine has stopped.
    const InterruptScope interrupt;
    PlaySong(song, !o.quiet && StandardErrorIsTerminal());
    engine.Stop();
  }
  if (Interrupted()) throw CommandFailed(InterruptedExitCode());
}

}  // namespace

void AddPlayCommand(CLI::App& app) {
  auto o = std::make_shared<PlayOptions>();
  CLI::App* sub = app.add_subcommand("play", kPlayDescription);
  sub->add_option("song", o->song, "Standard MIDI File")->required();
  sub->add_option("--bank", o->bankDirectory,
                  "Directory holding DLSTable.DAT and DLSWave.dat (default: the installed bank)");
  sub->add_option("--audio-driver", o->audioDriver,
                  "Sound output (default: the first of pulse, alsa, jack that opens)")
      ->check(CLI::IsMember({"pulse", "alsa", "jack"}));
  sub->add_flag("-q,--quiet", o->quiet, "No progress line");
  sub->callback([o] { RunPlay(*o); });
}
