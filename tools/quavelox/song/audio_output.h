// The file a render writes: the engine's 22,050 Hz 16-bit stereo frames, converted to the rate
// (libsoxr, very high quality), gain and sample format asked for, into a WAV or raw file by the
// tool's own writer, into FLAC by libFLAC encoders on several threads (FlacStream), or through
// libsndfile into Ogg Vorbis, Opus, AIFF, AU or (beyond 4 GiB) RF64. The file is an
// OutputFile with its rules: a temporary beside it renamed when complete, a device or FIFO written
// straight through. The plain 22,050 Hz 16-bit WAV is written exactly as the tool always wrote it,
// with no conversion.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "cli/output_file.h"
#include "song/codec_libraries.h"
#include "song/wav_writer.h"
#include "units.h"

class FlacStream;
struct SndfileEncoder;

enum class AudioContainer : uint8_t { kWav, kFlac, kOgg, kOpus, kAiff, kAu, kRaw };
enum class SampleFormat : uint8_t { kS16, kS24, kF32 };

struct OutputFormat {
  AudioContainer container = AudioContainer::kWav;
  SampleFormat sample = SampleFormat::kS16;
  uint32_t rate = kOutputRate;
  double gainDb = 0;  // after the engine, before the file
};

constexpr uint32_t kLowestOutputRate = 8000;
constexpr uint32_t kHighestOutputRate = 192000;

// "wav", "flac", ... as file extensions and --format names.
const char* ContainerName(AudioContainer container);
// The container named `name` (case ignored); false for a name nobody knows.
bool ContainerNamed(std::string_view name, AudioContainer* container);
// "wav, flac, ogg, opus, aiff, au, raw"
std::string KnownContainerNames();
// The container `output`'s extension names (WAV for no extension and for "-"); false with a
// usage message naming the known extensions for another.
bool ContainerOfOutput(const std::string& output, AudioContainer* container, std::string* usage);
// Checks the sample format and rate fit the container, and gives Opus its 48,000 Hz when no
// rate was asked for; false with a usage message.
bool SettleOutputFormat(OutputFormat* format, bool rateGiven, std::string* usage);
bool ParseSampleFormat(std::string_view name, SampleFormat* sample);

// True when the engine's samples go to the file unchanged: 22,050 Hz, 16 bits, no gain.
bool SamplesPassUnchanged(const OutputFormat& format);
// Output frames for `engineFrames` of the engine's at `rate`, rounded to nearest.
uint64_t OutputFramesFor(uint64_t engineFrames, uint32_t rate);

struct AudioOutput {
  OutputFormat format;
  bool unchanged = true;  // SamplesPassUnchanged: the render counts peak and clipping itself
  bool own = true;        // the tool's WAV or raw writer; else libsndfile or `flac`
  WavWriter wav;          // the tool's writer and, for libsndfile, the file
  const SndfileLibrary* sf = nullptr;
  SNDFILE* sndfile = nullptr;
  SndfileEncoder* encoder = nullptr;  // the thread that has libsndfile encode and write
  FlacStream* flac = nullptr;
  std::vector<int32_t> ints;  // what `flac` is given
  uint64_t position = 0;      // bytes libsndfile has written, where the file can't be sought
  std::string ioError;        // the system's reason for a failed write of libsndfile's
  const SoxrLibrary* soxr = nullptr;
  soxr_t resampler = nullptr;
  float gain = 1;
  std::vector<float> in, out;
  std::vector<uint8_t> packed;
  // What the file got, where the samples were converted.
  double peak = 0;  // 1.0 is full scale
  uint64_t clipped = 0;
  uint64_t frames = 0;
};

// Opens `name` ("-" is standard output) as OutputFile does, `input` being the song it may not
// be, for a render of at most `maxEngineFrames` engine frames. False with `*error` naming the
// file.
bool OpenAudioOutput(const std::string& name, const std::string& input, const OutputFormat& format,
                     uint64_t maxEngineFrames, AudioOutput* out, std::string* error);
// The same for an output BeginOutputFile began; on failure it is discarded.
bool StartAudioOutput(const OutputFile& begun, const OutputFormat& format, uint64_t maxEngineFrames,
                      AudioOutput* out, std::string* error);
// Room for the first `engineFrames`, which the file will certainly get.
void ReserveAudioFrames(AudioOutput* out, uint64_t engineFrames);
// Appends the engine's interleaved frames; false with the reason in `*error`.
bool WriteAudioFrames(AudioOutput* out, const int16_t* samples, size_t frames, std::string* error);
// Writes what the resampler still holds, completes the file and gives it its name.
bool CloseAudioOutput(AudioOutput* out, std::string* error);
void AbandonAudioOutput(AudioOutput* out);
