// The offline render loop, on an engine of its own (host/render_session.h). It renders in blocks
// of whole envelope ticks (32 frames) and every event is sent at the block boundary nearest its
// time, so a render is deterministic and each note starts within 16 frames of its MIDI time.
#include "song/render_song.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "cli/status_line.h"
#include "host/render_session.h"
#include "song/audio_output.h"
#include "song/engine_session.h"
#include "song/song_file.h"
#include "song/song_plan.h"
#include "synth/voice_pool.h"
#include "units.h"

namespace {

// The largest block of whole 32-frame ticks that one render call of the engine takes at once
// (the MixBuffer's frames).
constexpr uint32_t kMaxBlockFrames = kMixBufferFrames / kBlockQuantum * kBlockQuantum;
// Below -90 dBFS: 32768 * 10^(-90/20) is 1.04, so only samples of -1, 0 and 1.
constexpr int kSilentSample = 1;
// The echo remembers at most 2000 samples (1000 frames); once the voices are gone and this
// many frames in a row are silent, nothing more can come out.
constexpr uint32_t kSettledFrames = 2048;
constexpr int16_t kFullScale = 32767;

struct SampleExtremes {
  int16_t low = 0, high = 0;
  uint64_t clipped = 0;  // samples at either end of the range
};

// Local accumulators in a branch-free loop, which the compiler vectorises.
[[gnu::always_inline]] inline SampleExtremes ExtremesLoop(const int16_t* samples, size_t count) {
  int16_t low = 0, high = 0;
  uint32_t clipped = 0;  // a WAV file holds fewer than 2^32 samples
  for (size_t i = 0; i < count; ++i) {
    const int16_t s = samples[i];
    low = std::min(low, s);
    high = std::max(high, s);
    clipped += static_cast<uint32_t>(s == kFullScale) + static_cast<uint32_t>(s == -kFullScale - 1);
  }
  return {low, high, clipped};
}

// The loop in AVX2 where the processor has it, chosen by a test rather than an ifunc, which
// would run before a sanitizer's runtime is ready.
#if defined(__GNUC__) && (defined(__x86_64__) || defined(__i386__))
__attribute__((target("avx2"))) SampleExtremes ExtremesLoopAvx2(const int16_t* samples,
                                                                size_t count) {
  return ExtremesLoop(samples, count);
}

SampleExtremes ExtremesOf(const int16_t* samples, size_t count) {
  static const bool avx2 = [] {
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2") != 0;
  }();
  return avx2 ? ExtremesLoopAvx2(samples, count) : ExtremesLoop(samples, count);
}
#else
SampleExtremes ExtremesOf(const int16_t* samples, size_t count) {
  return ExtremesLoop(samples, count);
}
#endif

// Leaves the elements a vector grows by uninitialised, for buffers whose every new element is
// written at once.
template <class T>
struct UninitialisedAllocator : std::allocator<T> {
  template <class U>
  struct rebind {
    using other = UninitialisedAllocator<U>;
  };
  template <class U>
  void construct(U* p) noexcept {
    ::new (static_cast<void*>(p)) U;
  }
  template <class U, class... Args>
  void construct(U* p, Args&&... args) {
    ::new (static_cast<void*>(p)) U(std::forward<Args>(args)...);
  }
};

// Interleaved left/right frames.
using FrameBuffer = std::vector<int16_t, UninitialisedAllocator<int16_t>>;

// The WAV side. The engine renders straight into `frames`, the one buffer between it and the
// file: the frames up to `ready` go to the file in large writes, and the silent frames after the
// last event are held back behind them, so a silent tail can be left off.
struct WavSink {
  AudioOutput* writer = nullptr;
  uint64_t lastEventFrame = 0;
  uint64_t maxFrames = 0;  // the tail's cap
  uint64_t received = 0;   // WAV frames received
  uint64_t written = 0;    // WAV frames counted into the file (written or ready)
  uint64_t silentRun = 0;  // silent frames at the end of what was received
  // Interleaved: ready frames, then held ones. The device writes every sample of the block it
  // plays into, so growing it zeroes nothing.
  FrameBuffer frames = WithRoomForAPiece();
  size_t ready = 0;  // frames at the front of `frames` that the file gets
  RenderSummary* summary = nullptr;
  std::string error;

  uint64_t flushed = 0;  // WAV frames handed to the writer
  // Writes end where the file's 256 KB pieces do, so each fills whole pages of the file's cache:
  // a write across a page boundary cost the kernel a third more (3.6 against 2.6 ms for 16 MB).
  static constexpr uint64_t kWriteBytes = 256 * 1024;

  // A piece for the file and a device block after it, the buffer's usual most, reserved at
  // once: growing it step by step cost a copy and fresh pages at every step.
  static FrameBuffer WithRoomForAPiece() {
    FrameBuffer v;
    v.reserve(kWriteBytes / sizeof(int16_t) + 2 * kMaxBlockFrames);
    return v;
  }

  // Room for one block after what is buffered; Take(count) then adds it.
  int16_t* Reserve(uint32_t count) {
    const size_t have = frames.size();
    frames.resize(have + 2 * size_t{count});
    return frames.data() + have;
  }

  // Peak and clipping of frames becoming part of the file, unless the conversion to the file's
  // rate or format counts them.
  void Count(const int16_t* samples, size_t count) {
    written += count;
    if (!writer->unchanged) return;
    const SampleExtremes e = ExtremesOf(samples, 2 * count);
    summary->peak = std::max({summary->peak, static_cast<int>(e.high), -static_cast<int>(e.low)});
    summary->clipped += e.clipped;
  }

  // Ready frames from here to the end of the file's current 256 KB piece.
  size_t FramesToPieceEnd() const {
    const uint64_t fileBytes = kWavHeaderBytes + kOutputFrameBytes * flushed;
    return static_cast<size_t>((kWriteBytes - fileBytes % kWriteBytes) / kOutputFrameBytes);
  }

  // Writes the first `count` ready frames (all of them by default) and moves the rest to the
  // front.
  bool Flush(size_t count = SIZE_MAX) {
    count = std::min(count, ready);
    const bool ok = WriteAudioFrames(writer, frames.data(), count, &error);
    frames.erase(frames.begin(), frames.begin() + static_cast<std::ptrdiff_t>(2 * count));
    ready -= count;
    flushed += count;
    return ok;
  }

  // The block of `count` frames just rendered into Reserve(count).
  bool Take(uint32_t count) {
    int16_t* block = frames.data() + frames.size() - 2 * size_t{count};
    const uint64_t kept = std::min<uint64_t>(count, maxFrames - received);
    frames.resize(frames.size() - 2 * (count - kept));
    if (kept == 0) return true;
    // The last frame louder than -90 dBFS decides what may still be silent tail.
    uint64_t audibleEnd = kept;  // one past the last audible frame, 0 when none
    while (audibleEnd > 0 && std::abs(block[2 * audibleEnd - 2]) <= kSilentSample &&
           std::abs(block[2 * audibleEnd - 1]) <= kSilentSample) {
      --audibleEnd;
    }
    silentRun = audibleEnd > 0 ? kept - audibleEnd : silentRun + kept;
    // Everything up to the last event is kept; silence after it waits for a louder frame.
    const uint64_t beforeLastEvent = lastEventFrame > received ? lastEventFrame - received : 0;
    const uint64_t keep = std::max(audibleEnd, std::min(kept, beforeLastEvent));
    received += kept;
    if (keep == 0) return true;
    // The held frames, then this block's first `keep`, join the file.
    const size_t blockStart = frames.size() / 2 - kept;
    Count(frames.data() + 2 * ready, blockStart - ready + keep);
    ready = blockStart + keep;
    const size_t pieceEnd = FramesToPieceEnd();
    return ready < pieceEnd || Flush(pieceEnd);
  }
};

// The mixer settings asked for; the others keep the values a new engine starts with. An
// engine's setters record nothing in the settings file.
void ApplySettings(const RenderOptions& o, RenderSession* engine) {
  if (o.volume) engine->SetVolume(*o.volume);
  if (o.reverbGain) engine->SetReverbGain(*o.reverbGain);
  if (o.reverbMs) engine->SetReverbTime(*o.reverbMs);
}

// Sends a message, unless it is a note of a channel that is not played, counting the notes the
// engine drops: one without a region for its key, and one that takes the voice of a sounding
// note because all 32 are busy.
void SendMessage(uint32_t message, uint16_t playedChannels, RenderSession* engine,
                 SongLosses* losses) {
  const bool noteOn = (message & 0xF0) == 0x90 && ((message >> 16) & 0x7F) != 0;
  if (!noteOn) return engine->Message(message);
  const auto channel = static_cast<uint8_t>(message & 0x0F);
  if (!(playedChannels & (1u << channel))) return;
  if (!engine->NoteHasRegion(channel, static_cast<uint8_t>((message >> 8) & 0x7F))) {
    ++losses->outOfRangeNotes;
  } else if (engine->ActiveVoices() >= kVoiceCount) {
    ++losses->stolenNotes;
  }
  engine->Message(message);
}

// Plays the song through the engine into the sink until it is over. False with `*error`
// when the render is interrupted or the WAV file can't be written.
bool PlayToTheEnd(const SongFile& song, const SongSurvey& survey, const RenderOptions& o,
                  RenderSession* engine, WavSink* sink, RenderSummary* summary,
                  std::string* error) {
  const auto wallStart = std::chrono::steady_clock::now();
  auto nextReport = wallStart;
  SongSchedule schedule = StartSchedule(song.stream, song.streamFill, song.division);
  // Song frame by which every event was sent and every voice had ended: from there on only
  // the echo can sound.
  std::optional<uint64_t> quietFrame;
  for (;;) {
    if (o.stop && *o.stop) {
      summary->interrupted = true;
      *error = "interrupted; " + o.output + " was not written";
      return false;
    }
    const uint64_t songFrame = engine->framesRendered();
    while (!schedule.done && BlockBoundary(schedule.next.frame) <= songFrame) {
      SendMessage(schedule.next.message, o.playedChannels, engine, &summary->losses);
      AdvanceSchedule(&schedule);
    }
    summary->mostVoices = std::max(summary->mostVoices, engine->ActiveVoices());
    uint64_t target = songFrame + kMaxBlockFrames;
    if (!schedule.done) target = std::min(target, BlockBoundary(schedule.next.frame));
    const auto block = static_cast<uint32_t>(target - songFrame);
    engine->Render(block, sink->Reserve(block));
    if (!sink->Take(block)) {
      *error = o.output + ": write failed: " + sink->error;
      return false;
    }

    const int voices = engine->ActiveVoices();
    summary->mostVoices = std::max(summary->mostVoices, voices);
    if (!quietFrame && schedule.done && voices == 0) quietFrame = engine->framesRendered();
    // The song is over once the WAV side has the last event and the end of the last voice, and
    // the echo has died away.
    if (sink->received >= sink->maxFrames) return true;
    if (quietFrame && sink->received >= std::max(*quietFrame, survey.lastEventFrame) &&
        sink->silentRun >= kSettledFrames) {
      return true;
    }

    if (o.progress) {
      const auto now = std::chrono::steady_clock::now();
      if (now >= nextReport) {
        nextReport = now + std::chrono::milliseconds(100);
        o.progress({engine->framesRendered(), survey.lastEventFrame,
                    std::chrono::duration<double>(now - wallStart).count()},
                   o.progressUser);
      }
    }
  }
}

// Completes the WAV file and gives it its name; on failure (`ok` false on entry, or now) no
// file is left behind.
bool FinishWav(const RenderOptions& o, bool ok, WavSink* sink, RenderSummary* summary,
               std::string* error) {
  if (ok && !sink->Flush()) {
    *error = o.output + ": write failed: " + sink->error;
    ok = false;
  }
  if (!ok) {
    AbandonAudioOutput(sink->writer);
    summary->frames = sink->written;
    return false;
  }
  AudioOutput* out = sink->writer;
  ok = CloseAudioOutput(out, error);
  summary->rate = out->format.rate;
  if (out->unchanged) {
    summary->frames = sink->written;
  } else {
    summary->frames = out->frames;
    summary->peak = static_cast<int>(std::min(std::lround(out->peak * 32768.0), long{1} << 30));
    summary->clipped = out->clipped;
  }
  return ok;
}

}  // namespace

bool RenderSong(const RenderOptions& options, RenderSummary* summary, std::string* error) {
  *summary = RenderSummary{};
  const auto refuse = [&options] {
    if (options.begunOutput) {
      OutputFile begun = *options.begunOutput;
      DiscardOutputFile(&begun);
    }
    return false;
  };
  RenderOptions o = options;
  if (o.normalize) {
    // The first pass writes nowhere; its peak, after any conversion, fixes the gain.
    RenderOptions first = options;
    first.normalize = false;
    first.output = "/dev/null";
    first.begunOutput.reset();
    first.progress = nullptr;
    first.format.gainDb = 0;
    RenderSummary measured;
    if (!RenderSong(first, &measured, error)) {
      summary->interrupted = measured.interrupted;
      if (measured.interrupted) *error = "interrupted; " + o.output + " was not written";
      return refuse();
    }
    o.format.gainDb =
        measured.peak > 0 ? kNormalizedPeakDb - 20.0 * std::log10(measured.peak / 32768.0) : 0;
    o.normalize = false;
  }
  SongFile song;
  if (!LoadSongFile(o.song, &song, error)) {
    summary->interrupted = o.stop && *o.stop;  // while standard input was being read
    return refuse();
  }
  const SongSurvey survey = SurveySong(song.stream, song.streamFill, song.division);
  SongChannels channels;
  SurveyLosses(song.stream, song.streamFill, &summary->losses, &channels);
  summary->nothingPlayable = !(channels.sounding & o.playedChannels);
  // A WAV file holds at most 4 GiB of data: 16-bit stereo, 13.5 hours.
  constexpr uint64_t kMaxWavFrames = (uint64_t{1} << 32) / 4 - kMaxTailFrames;
  if (survey.lastEventFrame > kMaxWavFrames) {
    *error = o.song + ": the song is too long for a WAV file";
    return refuse();
  }

  AudioOutput writer;
  const uint64_t maxFrames = survey.lastEventFrame + kMaxTailFrames;
  const bool opened = o.begunOutput
                          ? StartAudioOutput(*o.begunOutput, o.format, maxFrames, &writer, error)
                          : OpenAudioOutput(o.output, o.song, o.format, maxFrames, &writer, error);
  if (!opened) {
    summary->interrupted = o.stop && *o.stop;
    return false;
  }
  ReserveAudioFrames(&writer, survey.lastEventFrame);  // everything up to the last event is kept
  WavSink sink;
  sink.writer = &writer;
  sink.summary = summary;
  sink.lastEventFrame = survey.lastEventFrame;
  sink.maxFrames = maxFrames;

  bool ok;
  {
    RenderSession engine;
    ok = engine.Open(o.bankDirectory, error);
    if (!ok) *error += BankFailureHint(SearchForBank(o.bankDirectory));
    if (ok) {
      ApplySettings(o, &engine);
      ok = PlayToTheEnd(song, survey, o, &engine, &sink, summary, error);
    }
  }
  return FinishWav(o, ok, &sink, summary, error);
}

bool SurveySongFile(const std::string& path, SongChannels* channels, SongLosses* losses,
                    std::string* error) {
  SongFile song;
  if (!LoadSongFile(path, &song, error)) return false;
  SurveyLosses(song.stream, song.streamFill, losses, channels);
  return true;
}

std::string DescribeRender(const RenderSummary& s) {
  char peak[32];
  if (s.peak == 0) {
    std::snprintf(peak, sizeof peak, "-inf");
  } else {
    std::snprintf(peak, sizeof peak, "%.1f", 20.0 * std::log10(s.peak / 32768.0));
  }
  char line[160];
  std::snprintf(line, sizeof line, "%.1f s, peak %s dBFS, %s, at most %s at once",
                static_cast<double>(s.frames) / s.rate, peak,
                CountOf(s.clipped, "clipped sample").c_str(),
                CountOf(static_cast<uint64_t>(s.mostVoices), "voice").c_str());
  return line;
}

void PrintRenderReport(const std::string& song, const std::string& output,
                       const RenderSummary& summary, std::FILE* stream) {
  if (summary.nothingPlayable) {
    std::fprintf(stderr, "quavelox: %s: no notes to play; %s holds %.1f s of silence\n",
                 song.c_str(), output.c_str(), static_cast<double>(summary.frames) / summary.rate);
  }
  std::fprintf(stream, "%s: %s\n", output.c_str(), DescribeRender(summary).c_str());
}

void PrintLosses(const std::string& song, const SongLosses& losses) {
  for (const std::string& line : DescribeLosses(losses))
    std::fprintf(stderr, "quavelox: %s: %s\n", song.c_str(), line.c_str());
}

std::string SummaryJsonFields(const RenderSummary& s) {
  char peak[32];
  if (s.peak == 0) {
    std::snprintf(peak, sizeof peak, "null");
  } else {
    std::snprintf(peak, sizeof peak, "%.2f", 20.0 * std::log10(s.peak / 32768.0));
  }
  char fields[256];
  std::snprintf(fields, sizeof fields,
                "\"duration\":%.3f,\"rate\":%u,\"frames\":%llu,\"peak_dbfs\":%s,"
                "\"clipped_samples\":%llu,\"voices_at_most\":%d",
                static_cast<double>(s.frames) / s.rate, s.rate,
                static_cast<unsigned long long>(s.frames), peak,
                static_cast<unsigned long long>(s.clipped), s.mostVoices);
  return fields;
}
