// What the JavaScript side of the WebAssembly build calls beyond the embedding API
// (include/quavelox_engine.h, exported as it is): a whole song rendered as `quavelox render`
// renders it (song/memory_render.h, the same schedule and tail), and a file player that sends a
// song's messages to an engine as the audio worklet pulls its frames. Songs and banks reach the
// module as files of its in-memory file system, written there by the JavaScript side.
//
// One module instance serves one JavaScript caller on one thread: the state here is the
// instance's own, and nothing blocks.

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "embed/embedded_engine.h"
#include "midifile/midi_file_reader.h"
#include "platform/byte_source.h"
#include "platform/files.h"
#include "platform/services.h"
#include "quavelox_engine.h"
#include "song/memory_render.h"
#include "song/midi_header.h"
#include "song/song_plan.h"
#include "song/tempo_map.h"
#include "units.h"

namespace {

constexpr int kChannels = 16;
constexpr int kKeys = 128;
// As the tool: the song is over once every voice has ended and the echo has been silent this
// long, or 5 s after its last event whatever still sounds.
constexpr uint64_t kSettledFrames = 2048;
constexpr uint64_t kMaxTailFrames = 5 * uint64_t{kOutputRate};
constexpr int kSilentSample = 1;

// --- renderMidi -----------------------------------------------------------------------------

SongRenderResult songResult;

// --- the player -----------------------------------------------------------------------------

struct LoadedSong {
  MidiDivision division;
  MergedStream stream;
  LoadedSong() = default;
  LoadedSong(const LoadedSong&) = delete;
  LoadedSong& operator=(const LoadedSong&) = delete;
  ~LoadedSong() { ReleaseMergedStream(SystemServices(), stream); }
};

struct Player {
  std::unique_ptr<LoadedSong> song;
  SongSurvey survey;
  SongSchedule schedule{};
  bool wanted = false;   // play asked for (false: paused, or not started)
  bool playing = false;  // the song's frames are going on
  bool ended = false;
  uint32_t startIn = 0;      // engine frames still to wait before the song goes on
  uint64_t engineFrame = 0;  // frames the engine has rendered through the player
  uint64_t songFrame = 0;    // frames of the song played
  double origin = 0;         // engine frame at which song frame 0 played, as of the last start
  uint64_t silentRun = 0;
  bool held[kChannels][kKeys] = {};
  uint8_t activity[kChannels] = {};  // loudest note-on velocity since the page last asked
  std::string error;
};

Player player;

bool IsNoteOn(uint32_t m) {
  return (m & 0xF0) == 0x90 && ((m >> 16) & 0x7F) != 0;
}
bool IsNoteOff(uint32_t m) {
  return (m & 0xF0) == 0x80 || ((m & 0xF0) == 0x90 && ((m >> 16) & 0x7F) == 0);
}

// Keeps track of the keys a song holds, so pausing can let them go.
void Send(quavelox_engine* engine, uint32_t m) {
  const int channel = m & 0x0F;
  const int key = (m >> 8) & 0x7F;
  if (IsNoteOn(m)) {
    player.held[channel][key] = true;
    player.activity[channel] = std::max(player.activity[channel], uint8_t((m >> 16) & 0x7F));
  } else if (IsNoteOff(m)) {
    player.held[channel][key] = false;
  }
  quavelox_engine_message(engine, m);
}

void ReleaseHeldKeys(quavelox_engine* engine) {
  for (int c = 0; c < kChannels; ++c) {
    for (int k = 0; k < kKeys; ++k) {
      if (!player.held[c][k]) continue;
      player.held[c][k] = false;
      quavelox_engine_message(engine, 0x80u | c | (uint32_t(k) << 8));
    }
  }
}

// The tool's song checks (song/song_file.cpp) with its messages, on a file of the module's own.
bool LoadSong(const std::string& path, LoadedSong* song, std::string* error) {
  uint64_t size = 0;
  PlatformFile* file = FileSizeOf(path.c_str(), &size) ? OpenFileForReading(path.c_str()) : nullptr;
  if (!file) {
    *error = path + ": can't be read";
    return false;
  }
  uint8_t header[kMidiHeaderBytes];
  const size_t got = ReadFromFile(file, header, sizeof header);
  CloseFile(file);
  if (const char* problem = MidiHeaderProblem(header, got, &song->division)) {
    *error = path + ": " + problem;
    return false;
  }
  file = OpenFileForReading(path.c_str());
  if (!file) {
    *error = path + ": can't be read";
    return false;
  }
  auto slots = std::make_unique<TrackSlots>();
  ByteSource source = FileByteSource(file, size);
  const MidiRead read = ReadMidiSource(SystemServices(), &source, *slots, &song->stream);
  ReleaseTrackBlocks(SystemServices(), *slots);
  if (read != MidiRead::kRead) {
    *error = path + ": the MIDI file could not be read";
    return false;
  }
  return true;
}

// Sends the song's messages due by the current song frame (at their block boundaries).
void SendDue(quavelox_engine* engine) {
  const uint64_t now = player.songFrame;
  while (!player.schedule.done && BlockBoundary(player.schedule.next.frame) <= now) {
    Send(engine, player.schedule.next.message);
    AdvanceSchedule(&player.schedule);
  }
}

// Frames the engine may render before the song's next message is due.
uint64_t FramesToNextEvent() {
  if (!player.playing || player.schedule.done) return UINT64_MAX;
  const uint64_t now = player.songFrame;
  const uint64_t due = BlockBoundary(player.schedule.next.frame);
  return due > now ? due - now : 0;
}

bool Audible(const int16_t* frame) {
  return std::abs(frame[0]) > kSilentSample || std::abs(frame[1]) > kSilentSample;
}

}  // namespace

extern "C" {

// Renders the MIDI file at `path` on the bank in `bank_dir` with the mixer settings whose bit is
// set in `have` (1 volume, 2 reverb gain, 4 reverb time); 0 on success, else 1 with
// qw_song_error() set. The samples stay until the next call or qw_song_release().
int qw_render_song(const char* path, const char* bank_dir, int have, float volume,
                   float reverb_gain, int reverb_ms) {
  SongRenderOptions options;
  options.bankDirectory = bank_dir ? bank_dir : "";
  if (have & 1) options.volume = volume;
  if (have & 2) options.reverbGain = reverb_gain;
  if (have & 4) options.reverbMs = reverb_ms;
  songResult = RenderSongToMemory(path ? path : "", options);
  return songResult.failure == SongRenderFailure::kNone ? 0 : 1;
}

const int16_t* qw_song_samples() {
  return songResult.samples.get();
}

double qw_song_frames() {
  return static_cast<double>(songResult.frames);
}

const char* qw_song_error() {
  return songResult.error.c_str();
}

void qw_song_release() {
  songResult = SongRenderResult{};
}

// Loads the song at `path` for the player, which starts it at the engine's next block boundary
// once asked to play. 0 on success, else 1 with qw_player_error() set and the old song kept.
int qw_player_load(const char* path) {
  auto song = std::make_unique<LoadedSong>();
  std::string error;
  if (!LoadSong(path ? path : "", song.get(), &error)) {
    player.error = error;
    return 1;
  }
  player.song = std::move(song);
  player.survey = SurveySong(player.song->stream.streamData, player.song->stream.streamFill,
                             player.song->division);
  player.schedule = StartSchedule(player.song->stream.streamData, player.song->stream.streamFill,
                                  player.song->division);
  player.wanted = player.playing = player.ended = false;
  player.songFrame = 0;
  player.silentRun = 0;
  std::memset(player.held, 0, sizeof player.held);
  return 0;
}

const char* qw_player_error() {
  return player.error.c_str();
}

// The song's last event, in frames from its start.
double qw_player_length() {
  return player.song ? static_cast<double>(player.survey.lastEventFrame) : 0.0;
}

double qw_player_position() {
  return static_cast<double>(player.songFrame);
}

// The engine frame at which song frame 0 plays.
double qw_player_origin() {
  return player.origin;
}

int qw_player_ended() {
  return player.ended ? 1 : 0;
}

// Playing on (1) or paused (0): a pause lets the held keys go, and the song goes on from where
// it stood when play resumes. Song and engine frames keep the same place in their 32-frame
// blocks, so the song's messages fall where a render from its start puts them.
void qw_player_set_playing(quavelox_engine* engine, int playing) {
  if (!player.song || player.ended) return;
  if (!playing) {
    if (player.playing) ReleaseHeldKeys(engine);
    player.wanted = player.playing = false;
    return;
  }
  if (player.wanted) return;
  player.wanted = true;
  player.startIn =
      static_cast<uint32_t>((player.songFrame % kEnvelopeTickFrames + kEnvelopeTickFrames -
                             player.engineFrame % kEnvelopeTickFrames) %
                            kEnvelopeTickFrames);
}

// Moves the song to `frame` on a fresh `engine` (the caller's, just opened with the settings it
// had): every message before it but the notes is sent, so programs, controllers and bends are
// as they would be there. Playing or paused stays as it was.
void qw_player_seek(quavelox_engine* engine, double frame) {
  if (!player.song) return;
  const uint64_t last = player.survey.lastEventFrame;
  const uint64_t target = frame <= 0 ? 0 : std::min(last, static_cast<uint64_t>(frame));
  player.schedule = StartSchedule(player.song->stream.streamData, player.song->stream.streamFill,
                                  player.song->division);
  std::memset(player.held, 0, sizeof player.held);
  while (!player.schedule.done && BlockBoundary(player.schedule.next.frame) < target) {
    const uint32_t m = player.schedule.next.message;
    if (!IsNoteOn(m) && !IsNoteOff(m)) quavelox_engine_message(engine, m);
    AdvanceSchedule(&player.schedule);
  }
  const bool wanted = player.wanted || player.ended;
  player.engineFrame = 0;
  player.songFrame = target;
  player.ended = player.wanted = player.playing = false;
  player.silentRun = 0;
  if (wanted) qw_player_set_playing(engine, 1);
}

// Renders `frames` frames into `stereo`, sending the song's messages at their block boundaries
// while it plays. Every frame the engine renders passes through here.
void qw_player_render(quavelox_engine* engine, int16_t* stereo, uint32_t frames) {
  while (frames > 0) {
    if (player.wanted && !player.playing && player.startIn == 0) {
      player.playing = true;
      player.origin =
          static_cast<double>(player.engineFrame) - static_cast<double>(player.songFrame);
    }
    if (player.playing) SendDue(engine);
    uint64_t step = std::min<uint64_t>(frames, FramesToNextEvent());
    if (player.wanted && !player.playing) step = std::min<uint64_t>(step, player.startIn);
    const auto n = static_cast<uint32_t>(step);
    quavelox_engine_render(engine, stereo, n);
    player.engineFrame += n;
    if (player.wanted && !player.playing) player.startIn -= n;
    if (player.playing) {
      for (uint32_t i = 0; i < n; ++i)
        player.silentRun = Audible(stereo + 2 * i) ? 0 : player.silentRun + 1;
      player.songFrame += n;
      const uint64_t now = player.songFrame;
      const uint64_t last = player.survey.lastEventFrame;
      const bool quiet = player.schedule.done && now >= last &&
                         EmbeddedActiveVoiceCount(engine) == 0 &&
                         player.silentRun >= kSettledFrames;
      if (quiet || now >= last + kMaxTailFrames) {
        player.wanted = player.playing = false;
        player.ended = true;
      }
    }
    stereo += 2 * n;
    frames -= n;
  }
}

// The loudest note-on velocity the song sent on `channel` since the last call (0 for none).
int qw_player_activity(int channel) {
  if (channel < 0 || channel >= kChannels) return 0;
  const int v = player.activity[channel];
  player.activity[channel] = 0;
  return v;
}

}  // extern "C"
