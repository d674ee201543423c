#include "song/audio_output.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <bit>
#include <cerrno>
#include <cmath>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <mutex>
#include <thread>

#include "song/flac_stream.h"

namespace {

constexpr uint32_t kChannels = 2;
constexpr uint32_t kOpusRates[] = {8000, 12000, 16000, 24000, 48000};
// A 32-bit RIFF size field counts the data and the 36 header bytes after it.
constexpr uint64_t kMaxRiffData = 0xFFFFFFFFull - 36;
// Resampler output taken per call: a block's worth at the highest rate, with room to spare.
constexpr size_t kResampledFrames = 16384;

struct ContainerInfo {
  AudioContainer container;
  const char* name;
  const char* alias;  // another extension for the same container, or ""
};

constexpr ContainerInfo kContainers[] = {
    {AudioContainer::kWav, "wav", "wave"},  {AudioContainer::kFlac, "flac", ""},
    {AudioContainer::kOgg, "ogg", "oga"},   {AudioContainer::kOpus, "opus", ""},
    {AudioContainer::kAiff, "aiff", "aif"}, {AudioContainer::kAu, "au", "snd"},
    {AudioContainer::kRaw, "raw", "pcm"},
};

bool SameLetters(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) ==
                  std::tolower(static_cast<unsigned char>(y));
         });
}

uint32_t BytesPerSample(SampleFormat s) {
  return s == SampleFormat::kS16 ? 2 : s == SampleFormat::kS24 ? 3 : 4;
}

bool Lossy(AudioContainer c) {
  return c == AudioContainer::kOgg || c == AudioContainer::kOpus;
}

// libsndfile's I/O over the OutputFile, which may be a pipe that can't be sought.
sf_count_t FileLength(void* user) {
  auto* o = static_cast<AudioOutput*>(user);
  struct stat st;
  if (OutputCanBeRewritten(o->wav.file) && fstat(o->wav.file.fd, &st) == 0) return st.st_size;
  return static_cast<sf_count_t>(o->position);
}

sf_count_t Seek(sf_count_t offset, int whence, void* user) {
  auto* o = static_cast<AudioOutput*>(user);
  if (OutputCanBeRewritten(o->wav.file)) return lseek(o->wav.file.fd, offset, whence);
  const auto here = static_cast<sf_count_t>(o->position);
  if ((whence == SEEK_CUR && offset == 0) || (whence == SEEK_SET && offset == here)) return here;
  return -1;
}

sf_count_t Read(void* bytes, sf_count_t count, void* user) {
  auto* o = static_cast<AudioOutput*>(user);
  if (!OutputCanBeRewritten(o->wav.file)) return 0;
  const ssize_t n = read(o->wav.file.fd, bytes, static_cast<size_t>(count));
  return n < 0 ? 0 : n;
}

sf_count_t Write(const void* bytes, sf_count_t count, void* user) {
  auto* o = static_cast<AudioOutput*>(user);
  std::string reason;
  if (!WriteOutput(&o->wav.file, bytes, static_cast<size_t>(count), &reason)) {
    if (o->ioError.empty()) o->ioError = reason;
    return 0;
  }
  o->position += static_cast<uint64_t>(count);
  return count;
}

sf_count_t Tell(void* user) {
  auto* o = static_cast<AudioOutput*>(user);
  if (OutputCanBeRewritten(o->wav.file)) return lseek(o->wav.file.fd, 0, SEEK_CUR);
  return static_cast<sf_count_t>(o->position);
}

}  // namespace

// libsndfile's encoding and writing on a thread of its own, a few pieces behind the render: a
// Vorbis or Opus encoder takes about as long as the engine and the resampler together, and the
// two run side by side.
struct SndfileEncoder {
  enum class Kind { kShort, kInt, kFloat };
  struct Piece {
    Kind kind = Kind::kShort;
    size_t frames = 0;
    std::vector<int16_t> shorts;
    std::vector<int32_t> ints;
    std::vector<float> floats;
  };
  static constexpr size_t kDepth = 4;  // pieces waiting at most

  explicit SndfileEncoder(AudioOutput* out) : o(out), thread([this] { Run(); }) {}

  // A piece to fill: a spare one, once fewer than kDepth wait.
  Piece Take() {
    std::unique_lock<std::mutex> lock(m);
    taken.wait(lock, [this] { return queue.size() < kDepth || failed; });
    if (spare.empty()) return Piece{};
    Piece p = std::move(spare.back());
    spare.pop_back();
    return p;
  }

  // Hands a filled piece over; false with the reason once a write has failed.
  bool Put(Piece&& p, std::string* error) {
    std::lock_guard<std::mutex> lock(m);
    if (failed) {
      *error = reason;
      return false;
    }
    queue.push_back(std::move(p));
    waiting.notify_one();
    return true;
  }

  // Writes what waits and ends the thread; false with the reason when a write failed.
  bool Finish(std::string* error) {
    {
      std::lock_guard<std::mutex> lock(m);
      closing = true;
      waiting.notify_one();
    }
    if (thread.joinable()) thread.join();
    if (failed) *error = reason;
    return !failed;
  }

  void Run() {
    std::unique_lock<std::mutex> lock(m);
    for (;;) {
      waiting.wait(lock, [this] { return !queue.empty() || closing; });
      if (queue.empty()) return;
      Piece p = std::move(queue.front());
      queue.pop_front();
      lock.unlock();
      const auto frames = static_cast<sf_count_t>(p.frames);
      const sf_count_t wrote =
          failed                   ? frames
          : p.kind == Kind::kShort ? o->sf->writef_short(o->sndfile, p.shorts.data(), frames)
          : p.kind == Kind::kInt   ? o->sf->writef_int(o->sndfile, p.ints.data(), frames)
                                   : o->sf->writef_float(o->sndfile, p.floats.data(), frames);
      lock.lock();
      if (wrote != frames && !failed) {
        failed = true;
        reason = o->ioError.empty() ? o->sf->strerror(o->sndfile) : o->ioError;
      }
      spare.push_back(std::move(p));
      taken.notify_one();
    }
  }

  AudioOutput* o;
  std::mutex m;
  std::condition_variable waiting, taken;
  std::deque<Piece> queue;
  std::vector<Piece> spare;
  bool closing = false;
  bool failed = false;  // written under the lock; Run reads it unlocked only itself
  std::string reason;
  std::thread thread;  // last: it starts once the rest is ready
};

namespace {

int SndfileFormat(const OutputFormat& f, bool rf64) {
  int sub = f.sample == SampleFormat::kS16   ? SF_FORMAT_PCM_16
            : f.sample == SampleFormat::kS24 ? SF_FORMAT_PCM_24
                                             : SF_FORMAT_FLOAT;
  switch (f.container) {
    case AudioContainer::kOgg:
      return SF_FORMAT_OGG | SF_FORMAT_VORBIS;
    case AudioContainer::kOpus:
      return SF_FORMAT_OGG | SF_FORMAT_OPUS;
    case AudioContainer::kAiff:
      return SF_FORMAT_AIFF | sub;
    case AudioContainer::kAu:
      return SF_FORMAT_AU | sub;
    default:
      return (rf64 ? SF_FORMAT_RF64 : SF_FORMAT_WAV) | sub;
  }
}

bool OpenSndfile(AudioOutput* o, bool rf64, std::string* error) {
  o->sf = Sndfile(error);
  if (!o->sf) return false;
  if (!OutputCanBeRewritten(o->wav.file) && (o->format.container == AudioContainer::kAiff ||
                                             o->format.container == AudioContainer::kAu)) {
    *error = o->wav.file.name + ": an " + ContainerName(o->format.container) +
             " file can't be written to a pipe or device; use wav, raw, flac, ogg or opus";
    return false;
  }
  static SF_VIRTUAL_IO io = {FileLength, Seek, Read, Write, Tell};
  SF_INFO info{};
  info.samplerate = static_cast<int>(o->format.rate);
  info.channels = kChannels;
  info.format = SndfileFormat(o->format, rf64);
  o->sndfile = o->sf->open_virtual(&io, SFM_WRITE, &info, o);
  if (!o->sndfile) {
    *error = o->wav.file.name + ": can't be written: " + o->sf->strerror(nullptr);
    return false;
  }
  // Samples beyond full scale are held at it, as the tool's own writer holds them, rather than
  // wrapped round.
  o->sf->command(o->sndfile, SFC_SET_CLIPPING, nullptr, SF_TRUE);
  if (rf64) o->sf->command(o->sndfile, SFC_RF64_AUTO_DOWNGRADE, nullptr, SF_TRUE);
  o->sf->set_string(o->sndfile, SF_STR_SOFTWARE, "quavelox");
  o->encoder = new SndfileEncoder(o);
  return true;
}

// FLAC at libFLAC's level 4 (libsndfile's 5 took 22% longer for files 0.5-2% smaller), a
// segment of the song per thread: one encoder was the longest song's critical path (4 min at
// 44.1 kHz: 0.33 s alone, 0.14 s now).
bool OpenFlac(AudioOutput* o, std::string* error) {
  const FlacLibrary* library = Flac(error);
  if (!library) return false;
  FlacSink sink;
  sink.write = [o](const uint8_t* bytes, size_t size, std::string* why) {
    return WriteOutput(&o->wav.file, bytes, size, why);
  };
  if (OutputCanBeRewritten(o->wav.file)) {
    sink.rewrite = [o](uint64_t offset, const uint8_t* bytes, size_t size, std::string* why) {
      return RewriteOutput(&o->wav.file, offset, bytes, size, why);
    };
  }
  FlacStreamSettings settings;
  settings.rate = o->format.rate;
  settings.bits = o->format.sample == SampleFormat::kS24 ? 24 : 16;
  // STREAMINFO carries the signal's MD5, as every FLAC encoder writes it, so `flac -t` can check
  // a file whole. It costs a batch to 44.1 kHz FLAC about a tenth of its time (17 songs: 0.27-0.28
  // against 0.25 s), summed on a thread of its own.
  settings.md5 = true;
  o->flac = new FlacStream;
  if (!o->flac->Open(library, settings, std::move(sink), error)) {
    *error = o->wav.file.name + ": write failed: " + *error;
    return false;
  }
  return true;
}

bool OpenResampler(AudioOutput* o, std::string* error) {
  o->soxr = Soxr(error);
  if (!o->soxr) return false;
  const soxr_io_spec_t io = o->soxr->io_spec(SOXR_FLOAT32_I, SOXR_FLOAT32_I);
  const soxr_quality_spec_t quality = o->soxr->quality_spec(SOXR_VHQ, 0);
  // One thread: a batch already runs a render per processor.
  const soxr_runtime_spec_t runtime = o->soxr->runtime_spec(1);
  soxr_error_t e = nullptr;
  o->resampler =
      o->soxr->create(kOutputRate, o->format.rate, kChannels, &e, &io, &quality, &runtime);
  if (!o->resampler) {
    *error = std::string("the resampler can't be started: ") + (e ? e : "");
    return false;
  }
  return true;
}

// The two loops every converted sample of a FLAC file passes through, compiled for AVX2 too
// (the plain build's are scalar): 7% of a 44.1 kHz FLAC render's time.
inline __attribute__((always_inline)) float PeakOf(const float* x, size_t n) {
  // Magnitudes compared as their bit patterns, which order as the numbers do; NaN is none.
  int32_t m = 0;
  for (size_t i = 0; i < n; ++i) {
    uint32_t u;
    std::memcpy(&u, x + i, sizeof u);
    const auto magnitude = static_cast<int32_t>(u & 0x7FFFFFFFu);
    m = std::max(m, magnitude > 0x7F800000 ? 0 : magnitude);
  }
  return std::bit_cast<float>(m);
}

// Integers of `bits` bits, rounded to nearest (ties to even), held at either end of the range
// and counted there.
inline __attribute__((always_inline)) uint64_t IntegersOf(const float* x, size_t n, int bits,
                                                          int32_t* out) {
  const double scale = std::ldexp(1.0, bits - 1);
  const double high = scale - 1, low = -scale;
  constexpr double kRound = 6755399441055744.0;  // 1.5 * 2^52
  uint64_t clipped = 0;
  for (size_t i = 0; i < n; ++i) {
    double v = static_cast<double>(x[i]) * scale;
    v = v > high ? high : v < low ? low : v;
    v = (v + kRound) - kRound;
    clipped += static_cast<uint64_t>(v == high) + static_cast<uint64_t>(v == low);
    out[i] = static_cast<int32_t>(v);
  }
  return clipped;
}

__attribute__((target("avx2"))) float PeakAvx2(const float* x, size_t n) {
  return PeakOf(x, n);
}
float PeakPlain(const float* x, size_t n) {
  return PeakOf(x, n);
}
__attribute__((target("avx2"))) uint64_t IntegersAvx2(const float* x, size_t n, int bits,
                                                      int32_t* out) {
  return IntegersOf(x, n, bits, out);
}
uint64_t IntegersPlain(const float* x, size_t n, int bits, int32_t* out) {
  return IntegersOf(x, n, bits, out);
}

const bool kHasAvx2 = __builtin_cpu_supports("avx2");

// Converted frames, at the output's rate: counted, packed and written.
bool Emit(AudioOutput* o, const float* x, size_t frames, std::string* error) {
  if (frames == 0) return true;
  const size_t n = kChannels * frames;
  const SampleFormat sample = o->format.sample;
  const bool lossy = Lossy(o->format.container);
  const float peak = kHasAvx2 ? PeakAvx2(x, n) : PeakPlain(x, n);
  o->peak = std::max(o->peak, static_cast<double>(peak));
  o->frames += frames;
  // Integers at either end of their range count as clipped, as in the 16-bit render; a float
  // file holds what is beyond full scale, and a lossy one is counted as its 16-bit decoding.
  const auto integers = [&](int bits, auto put) {
    const double scale = std::ldexp(1.0, bits - 1);
    const double high = scale - 1, low = -scale;
    // Adding and taking away 1.5 * 2^52 rounds to the nearest integer, ties to even, as
    // nearbyint does, in a loop the compiler can vectorise.
    constexpr double kRound = 6755399441055744.0;
    uint64_t clipped = 0;
    for (size_t i = 0; i < n; ++i) {
      double v = static_cast<double>(x[i]) * scale;
      v = v > high ? high : v < low ? low : v;
      v = (v + kRound) - kRound;
      clipped += static_cast<uint64_t>(v == high) + static_cast<uint64_t>(v == low);
      put(i, static_cast<int32_t>(v));
    }
    o->clipped += clipped;
  };
  if (o->flac) {
    o->ints.resize(n);
    const int bits = sample == SampleFormat::kS24 ? 24 : 16;
    o->clipped += kHasAvx2 ? IntegersAvx2(x, n, bits, o->ints.data())
                           : IntegersPlain(x, n, bits, o->ints.data());
    return o->flac->Append(o->ints.data(), frames, error);
  }
  if (!o->own) {
    SndfileEncoder::Piece piece = o->encoder->Take();
    piece.frames = frames;
    if (lossy || sample == SampleFormat::kF32) {
      if (lossy) {
        for (size_t i = 0; i < n; ++i)
          o->clipped += std::fabs(x[i]) >= 1.0f;
      }
      piece.kind = SndfileEncoder::Kind::kFloat;
      piece.floats.assign(x, x + n);
    } else if (sample == SampleFormat::kS16) {
      piece.kind = SndfileEncoder::Kind::kShort;
      piece.shorts.resize(n);
      integers(16, [&](size_t i, int32_t s) { piece.shorts[i] = static_cast<int16_t>(s); });
    } else {
      piece.kind = SndfileEncoder::Kind::kInt;
      piece.ints.resize(n);
      integers(24, [&](size_t i, int32_t s) {
        piece.ints[i] = static_cast<int32_t>(static_cast<uint32_t>(s) << 8);
      });
    }
    return o->encoder->Put(std::move(piece), error);
  }
  const uint32_t bytes = BytesPerSample(sample);
  o->packed.resize(n * bytes);
  uint8_t* p = o->packed.data();
  if (sample == SampleFormat::kF32) {
    for (size_t i = 0; i < n; ++i) {
      const auto u = std::bit_cast<uint32_t>(x[i]);
      for (uint32_t b = 0; b < 4; ++b)
        p[4 * i + b] = static_cast<uint8_t>(u >> (8 * b));
    }
  } else {
    integers(bytes == 2 ? 16 : 24, [&](size_t i, int32_t s) {
      const auto u = static_cast<uint32_t>(s);
      for (uint32_t b = 0; b < bytes; ++b)
        p[bytes * i + b] = static_cast<uint8_t>(u >> (8 * b));
    });
  }
  return WriteWavBytes(&o->wav, p, o->packed.size(), error);
}

bool Start(AudioOutput* o, uint64_t maxEngineFrames, std::string* error) {
  o->unchanged = SamplesPassUnchanged(o->format);
  o->gain = static_cast<float>(std::pow(10.0, o->format.gainDb / 20.0));
  const uint64_t maxBytes = OutputFramesFor(maxEngineFrames, o->format.rate) * kChannels *
                            BytesPerSample(o->format.sample);
  const bool rewritable = OutputCanBeRewritten(o->wav.file);
  const AudioContainer c = o->format.container;
  // A WAV file of more than 4 GiB is an RF64 file; a stream's sizes are unknown anyway.
  const bool rf64 = c == AudioContainer::kWav && rewritable && maxBytes > kMaxRiffData;
  o->own = (c == AudioContainer::kWav && !rf64) || c == AudioContainer::kRaw;
  if ((c == AudioContainer::kAiff || c == AudioContainer::kAu) && maxBytes > kMaxRiffData) {
    *error = o->wav.file.name + ": the song is too long for an " + ContainerName(c) +
             " file; use wav, flac or raw";
    return false;
  }
  if (!o->unchanged && o->format.rate != kOutputRate && !OpenResampler(o, error)) return false;
  if (o->own) {
    o->wav.rate = o->format.rate;
    o->wav.bitsPerSample = static_cast<uint16_t>(8 * BytesPerSample(o->format.sample));
    o->wav.floating = o->format.sample == SampleFormat::kF32;
    o->wav.headerless = c == AudioContainer::kRaw;
    return true;
  }
  return c == AudioContainer::kFlac ? OpenFlac(o, error) : OpenSndfile(o, rf64, error);
}

void Release(AudioOutput* o) {
  delete o->flac;  // abandons what it has not written
  o->flac = nullptr;
  if (o->encoder) {
    std::string ignored;
    o->encoder->Finish(&ignored);
    delete o->encoder;
    o->encoder = nullptr;
  }
  if (o->sndfile) o->sf->close(o->sndfile);
  o->sndfile = nullptr;
  if (o->resampler) o->soxr->destroy(o->resampler);
  o->resampler = nullptr;
}

}  // namespace

const char* ContainerName(AudioContainer container) {
  for (const ContainerInfo& c : kContainers) {
    if (c.container == container) return c.name;
  }
  return "";
}

bool ContainerNamed(std::string_view name, AudioContainer* container) {
  for (const ContainerInfo& c : kContainers) {
    if (SameLetters(name, c.name) || (*c.alias && SameLetters(name, c.alias))) {
      *container = c.container;
      return true;
    }
  }
  return false;
}

std::string KnownContainerNames() {
  std::string names;
  for (const ContainerInfo& c : kContainers) {
    if (!names.empty()) names += ", ";
    names += c.name;
  }
  return names;
}

bool ContainerOfOutput(const std::string& output, AudioContainer* container, std::string* usage) {
  *container = AudioContainer::kWav;
  const size_t slash = output.rfind('/');
  const std::string base = slash == std::string::npos ? output : output.substr(slash + 1);
  const size_t dot = base.rfind('.');
  if (output == "-" || dot == std::string::npos || dot == 0) return true;
  const std::string extension = base.substr(dot + 1);
  if (ContainerNamed(extension, container)) return true;
  *usage = output + ": no known file type has the extension ." + extension +
           " (known: " + KnownContainerNames() + "; or give --format)";
  return false;
}

bool ParseSampleFormat(std::string_view name, SampleFormat* sample) {
  if (name == "s16")
    *sample = SampleFormat::kS16;
  else if (name == "s24")
    *sample = SampleFormat::kS24;
  else if (name == "f32")
    *sample = SampleFormat::kF32;
  else
    return false;
  return true;
}

bool SettleOutputFormat(OutputFormat* f, bool rateGiven, std::string* usage) {
  if (f->container == AudioContainer::kOpus) {
    if (!rateGiven) f->rate = 48000;
    if (std::find(std::begin(kOpusRates), std::end(kOpusRates), f->rate) == std::end(kOpusRates)) {
      *usage = "--rate " + std::to_string(f->rate) +
               ": Opus takes 8000, 12000, 16000, 24000 or 48000 Hz";
      return false;
    }
  }
  if (f->container == AudioContainer::kFlac && f->sample == SampleFormat::kF32) {
    *usage = "--sample-format f32: FLAC holds integers only; give s16 or s24";
    return false;
  }
  if (f->rate < kLowestOutputRate || f->rate > kHighestOutputRate) {
    *usage = "--rate " + std::to_string(f->rate) + ": give 8000 to 192000 Hz";
    return false;
  }
  return true;
}

bool SamplesPassUnchanged(const OutputFormat& f) {
  return f.rate == kOutputRate && f.sample == SampleFormat::kS16 && f.gainDb == 0 &&
         !Lossy(f.container);
}

uint64_t OutputFramesFor(uint64_t engineFrames, uint32_t rate) {
  return (engineFrames * rate + kOutputRate / 2) / kOutputRate;
}

bool OpenAudioOutput(const std::string& name, const std::string& input, const OutputFormat& format,
                     uint64_t maxEngineFrames, AudioOutput* out, std::string* error) {
  OutputFile begun;
  if (name == "-") {
    if (!OpenStandardOutput(&begun, error)) return false;
  } else if (!BeginOutputFile(name, input, &begun, error)) {
    return false;
  }
  return StartAudioOutput(begun, format, maxEngineFrames, out, error);
}

bool StartAudioOutput(const OutputFile& begun, const OutputFormat& format, uint64_t maxEngineFrames,
                      AudioOutput* out, std::string* error) {
  out->format = format;
  out->wav = WavWriter{};
  OutputFile file = begun;
  if (!OpenBegunOutputFile(&file, error)) {
    DiscardOutputFile(&file);
    return false;
  }
  out->wav.file = file;
  if (!Start(out, maxEngineFrames, error)) {
    AbandonAudioOutput(out);
    return false;
  }
  if (out->own && !StartWavWriter(out->wav.file, &out->wav, error)) {
    Release(out);
    return false;
  }
  return true;
}

void ReserveAudioFrames(AudioOutput* out, uint64_t engineFrames) {
  if (out->own) ReserveWavFrames(&out->wav, OutputFramesFor(engineFrames, out->format.rate));
}

bool WriteAudioFrames(AudioOutput* o, const int16_t* samples, size_t frames, std::string* error) {
  if (o->unchanged) {
    if (o->own) return WriteWavFrames(&o->wav, samples, frames, error);
    if (o->flac) {
      o->ints.assign(samples, samples + kChannels * frames);
      return o->flac->Append(o->ints.data(), frames, error);
    }
    SndfileEncoder::Piece piece = o->encoder->Take();
    piece.kind = SndfileEncoder::Kind::kShort;
    piece.frames = frames;
    piece.shorts.assign(samples, samples + kChannels * frames);
    return o->encoder->Put(std::move(piece), error);
  }
  const size_t n = kChannels * frames;
  o->in.resize(n);
  const float scale = o->gain / 32768.0f;
  for (size_t i = 0; i < n; ++i)
    o->in[i] = static_cast<float>(samples[i]) * scale;
  if (!o->resampler) return Emit(o, o->in.data(), frames, error);
  o->out.resize(kChannels * kResampledFrames);
  size_t taken = 0;
  while (taken < frames) {
    size_t used = 0, made = 0;
    const soxr_error_t e =
        o->soxr->process(o->resampler, o->in.data() + kChannels * taken, frames - taken, &used,
                         o->out.data(), kResampledFrames, &made);
    if (e) {
      *error = std::string("resampling failed: ") + e;
      return false;
    }
    taken += used;
    if (!Emit(o, o->out.data(), made, error)) return false;
    if (used == 0 && made == 0) break;
  }
  return true;
}

bool CloseAudioOutput(AudioOutput* o, std::string* error) {
  std::string reason;
  bool ok = true;
  if (o->resampler) {
    // The resampler's delay line: the last input frames come out once it is told there is no
    // more.
    o->out.resize(kChannels * kResampledFrames);
    for (;;) {
      size_t made = 0;
      if (o->soxr->process(o->resampler, nullptr, 0, nullptr, o->out.data(), kResampledFrames,
                           &made) != nullptr) {
        reason = "resampling failed";
        ok = false;
        break;
      }
      if (made == 0) break;
      if (!Emit(o, o->out.data(), made, &reason)) {
        ok = false;
        break;
      }
    }
  }
  if (o->flac && ok && !o->flac->Finish(&reason)) ok = false;
  if (o->encoder) {
    std::string failure;
    if (!o->encoder->Finish(&failure) && ok) {
      reason = failure;
      ok = false;
    }
  }
  if (o->sndfile && ok) {
    const int closed = o->sf->close(o->sndfile);
    o->sndfile = nullptr;
    if (ok && (closed != 0 || !o->ioError.empty())) {
      reason = o->ioError.empty() ? o->sf->strerror(nullptr) : o->ioError;
      ok = false;
    }
  }
  Release(o);
  if (!ok) {
    *error = o->wav.file.name + ": write failed: " + reason;
    DiscardOutputFile(&o->wav.file);
    return false;
  }
  if (o->own) return CloseWavWriter(&o->wav, error);
  return CommitOutputFile(&o->wav.file, error);
}

void AbandonAudioOutput(AudioOutput* o) {
  Release(o);
  DiscardOutputFile(&o->wav.file);
}
