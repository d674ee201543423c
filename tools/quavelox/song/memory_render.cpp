// The song render of the Python module: the tool's song checks and schedule (song/song_plan.h)
// driving an embedding engine. The tool plays through the real-time engine's ring and trims
// the tail as it goes; here the song renders straight into memory and the same trim is worked
// out at the end.
#include "song/memory_render.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "midifile/midi_file_reader.h"
#include "platform/byte_source.h"
#include "platform/files.h"
#include "platform/services.h"
#include "quavelox_engine.h"
#include "song/midi_header.h"
#include "song/song_plan.h"
#include "song/tempo_map.h"
#include "units.h"

namespace {

// As the tool's render (song/render_song.h and .cpp): at most 5 s after the last event, a tail
// ending at the last frame louder than -90 dBFS, and songs no longer than a WAV file holds.
constexpr uint64_t kMaxTailFrames = 5 * uint64_t{kOutputRate};
constexpr int kSilentSample = 1;
constexpr uint64_t kMaxSongFrames = (uint64_t{1} << 32) / 4 - kMaxTailFrames;

// The frames one render call is given: the C API counts them in 32 bits.
constexpr uint64_t kMaxRenderCall = uint64_t{1} << 30;

struct Song {
  MidiDivision division;
  MergedStream stream;
  Song() = default;
  Song(const Song&) = delete;
  Song& operator=(const Song&) = delete;
  ~Song() { ReleaseMergedStream(SystemServices(), stream); }
};

SongRenderResult Failed(SongRenderFailure failure, std::string error) {
  SongRenderResult r;
  r.failure = failure;
  r.error = std::move(error);
  return r;
}

// The tool's checks (song/song_file.cpp) with its messages, reading into a stream of our own.
SongRenderResult LoadSong(const std::string& path, Song* song) {
  struct stat st;
  if (stat(path.c_str(), &st) != 0) {
    if (errno == ENOENT) return Failed(SongRenderFailure::kNoSuchFile, path + ": no such file");
    return Failed(SongRenderFailure::kUnreadable,
                  path + ": can't be read: " + std::string(std::strerror(errno)));
  }
  if (S_ISDIR(st.st_mode))
    return Failed(SongRenderFailure::kIsDirectory, path + ": is a directory");
  if (!S_ISREG(st.st_mode)) {
    return Failed(SongRenderFailure::kUnreadable, path + ": is not a regular file");
  }
  uint64_t size = 0;
  PlatformFile* file = FileSizeOf(path.c_str(), &size) ? OpenFileForReading(path.c_str()) : nullptr;
  if (!file) return Failed(SongRenderFailure::kUnreadable, path + ": can't be read");
  uint8_t header[kMidiHeaderBytes];
  const size_t got = ReadFromFile(file, header, sizeof header);
  CloseFile(file);
  if (const char* problem = MidiHeaderProblem(header, got, &song->division))
    return Failed(SongRenderFailure::kBadSong, path + ": " + problem);
  file = OpenFileForReading(path.c_str());
  if (!file) return Failed(SongRenderFailure::kUnreadable, path + ": can't be read");
  // Slots of this read's own, so songs are read side by side; once merged, the stream holds
  // everything the song needs.
  auto slots = std::make_unique<TrackSlots>();
  ByteSource source = FileByteSource(file, size);
  const MidiRead read = ReadMidiSource(SystemServices(), &source, *slots, &song->stream);
  ReleaseTrackBlocks(SystemServices(), *slots);
  if (read != MidiRead::kRead) {
    return Failed(SongRenderFailure::kBadSong, path + ": the MIDI file could not be read");
  }
  return SongRenderResult{};
}

// Every mixer setting, as the tool's render sets them: what is not asked for takes the value
// an engine starts with.
void ApplySettings(quavelox_engine* engine, const SongRenderOptions& o) {
  quavelox_engine_set_volume(engine, o.volume.value_or(1.0f));
  quavelox_engine_set_reverb_gain(engine, o.reverbGain.value_or(0.0f));
  quavelox_engine_set_reverb_time(engine, o.reverbMs.value_or(0));
  quavelox_engine_mute_volume(engine, 0);
  quavelox_engine_mute_reverb(engine, 0);
}

// Each message is sent at the block boundary nearest its frame, as the tool sends it.
void Play(quavelox_engine* engine, const Song& song, int16_t* samples, uint64_t frames) {
  SongSchedule schedule =
      StartSchedule(song.stream.streamData, song.stream.streamFill, song.division);
  uint64_t rendered = 0;
  while (rendered < frames) {
    while (!schedule.done && BlockBoundary(schedule.next.frame) <= rendered) {
      quavelox_engine_message(engine, schedule.next.message);
      AdvanceSchedule(&schedule);
    }
    uint64_t target = std::min(frames, rendered + kMaxRenderCall);
    if (!schedule.done) target = std::min(target, BlockBoundary(schedule.next.frame));
    quavelox_engine_render(engine, samples + 2 * rendered,
                           static_cast<uint32_t>(target - rendered));
    rendered = target;
  }
}

// The frames the tool's WAV file keeps of `frames` rendered: everything up to the last event,
// then up to the last audible frame.
uint64_t KeptFrames(const int16_t* samples, uint64_t frames, uint64_t lastEventFrame) {
  uint64_t end = frames;
  while (end > lastEventFrame && std::abs(samples[2 * end - 2]) <= kSilentSample &&
         std::abs(samples[2 * end - 1]) <= kSilentSample) {
    --end;
  }
  return end;
}

}  // namespace

quavelox_engine* OpenEngine(const std::string& bankDirectory, const std::string& fallbackDirectory,
                            std::string* error) {
  char reason[256] = "";
  quavelox_engine* engine = quavelox_engine_open(
      bankDirectory.empty() ? nullptr : bankDirectory.c_str(), reason, sizeof reason);
  if (!engine && bankDirectory.empty() && !fallbackDirectory.empty()) {
    engine = quavelox_engine_open(fallbackDirectory.c_str(), nullptr, 0);
  }
  if (!engine) *error = reason;
  return engine;
}

SongRenderResult RenderSongToMemory(const std::string& path, const SongRenderOptions& options) {
  Song song;
  SongRenderResult result = LoadSong(path, &song);
  if (result.failure != SongRenderFailure::kNone) return result;
  const SongSurvey survey =
      SurveySong(song.stream.streamData, song.stream.streamFill, song.division);
  if (survey.lastEventFrame > kMaxSongFrames) {
    return Failed(SongRenderFailure::kBadSong, path + ": the song is too long to render");
  }

  // The whole tail is rendered: without the engine's voice count, only silence up to the cap
  // shows that nothing more can sound. Its pages are touched only as they are rendered.
  const uint64_t frames = survey.lastEventFrame + kMaxTailFrames;
  result.samples = std::make_unique_for_overwrite<int16_t[]>(2 * frames);
  std::string error;
  quavelox_engine* engine = OpenEngine(options.bankDirectory, options.fallbackDirectory, &error);
  if (!engine) return Failed(SongRenderFailure::kBank, error);
  ApplySettings(engine, options);
  Play(engine, song, result.samples.get(), frames);
  quavelox_engine_close(engine);
  result.frames = KeptFrames(result.samples.get(), frames, survey.lastEventFrame);
  return result;
}
