// What a render writes beyond the plain WAV: other rates, file types and sample formats read
// back through libsndfile, gain, pipes in and out, stems, the loss report and --json. The
// renders run in the test's process where only the file matters, and as the built tool where
// the command line, the pipes or the batch are the point.
#include <gtest/gtest.h>
#include <sndfile.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "platform/files.h"
#include "platform/virtual.h"
#include "song/audio_output.h"
#include "song/render_song.h"
#include "song/song_losses.h"
#include "support/fixture_bank.h"
#include "support/temp_dir.h"
#include "tool/test_song.h"
#include "tool/tool_process.h"
#include "units.h"

namespace {

namespace fs = std::filesystem;

// The songs below count time in these ticks: 960 of them are two beats, one second, and 22,050
// frames at the engine's rate.
constexpr uint16_t kPpq480 = 480;  // 120 bpm: a beat is 11,025 frames

// What ReadAudio got from one file. `ok` stays false, with everything else zero or empty, when the
// file can't be opened, so callers assert it before looking at the samples. `format` is
// libsndfile's combined type and sample format, to be masked before comparing.
struct Audio {
  bool ok = false;
  int rate = 0;
  int channels = 0;
  int format = 0;
  std::vector<float> samples;  // interleaved, 1.0 is full scale
  // Channels are zero in an Audio that was not filled in, hence the test before the division.
  size_t Frames() const { return channels ? samples.size() / channels : 0; }
};

// Reads any file libsndfile knows; a raw file is taken as 16-bit stereo at `rawRate`.
Audio ReadAudio(const std::string& path, int rawFormat = 0, int rawRate = 22050) {
  Audio a;
  SF_INFO info{};
  // A raw file has no header, so libsndfile must be told its format, channels and rate before
  // opening. For other files `info` has to stay zeroed, and sf_open fills it in.
  if (rawFormat) {
    info.format = SF_FORMAT_RAW | rawFormat;
    info.channels = 2;
    info.samplerate = rawRate;
  }
  SNDFILE* f = sf_open(path.c_str(), SFM_READ, &info);
  if (!f) return a;
  a.rate = info.samplerate;
  a.channels = info.channels;
  a.format = info.format;
  // Full scale stays 1.0 whatever the file holds, and floats beyond it are kept as they are.
  sf_command(f, SFC_SET_NORM_FLOAT, nullptr, SF_TRUE);
  // sf_read_float counts single samples, not frames, and the count must be a multiple of the
  // channels: 8192 holds 4096 whole stereo frames.
  std::vector<float> block(8192);
  sf_count_t n;
  // The length comes from reading to the end and not from info.frames, because a FLAC file written
  // through a pipe has no length in its header.
  while ((n = sf_read_float(f, block.data(), static_cast<sf_count_t>(block.size()))) > 0)
    a.samples.insert(a.samples.end(), block.begin(), block.begin() + n);
  sf_close(f);
  a.ok = true;
  return a;
}

// Returns the samples interleaved, or an empty vector if the file can't be opened. The buffer is
// sized from the header's frame count, so this suits files whose header knows its length.
// sf_readf_short counts frames, which is why the vector holds frames times channels.
std::vector<int16_t> Read16(const std::string& path) {
  SF_INFO info{};
  SNDFILE* f = sf_open(path.c_str(), SFM_READ, &info);
  if (!f) return {};
  std::vector<int16_t> s(static_cast<size_t>(info.frames) * info.channels);
  sf_readf_short(f, s.data(), info.frames);
  sf_close(f);
  return s;
}

// The frequency of the left channel between `from` and `to` seconds, from its rising zero
// crossings, each placed between its two samples.
double Frequency(const Audio& a, double from, double to) {
  // The samples are taken as interleaved stereo and the indexes are not checked, so the audio must
  // last at least `to` seconds.
  const auto begin = static_cast<size_t>(from * a.rate), end = static_cast<size_t>(to * a.rate);
  double first = -1, last = -1;
  int crossings = 0;
  for (size_t i = begin + 1; i < end; ++i) {
    const float x0 = a.samples[2 * (i - 1)], x1 = a.samples[2 * i];
    // The strict test on one side and the loose one on the other count a sample of exactly zero
    // once. The crossing is placed by a straight line between the two: from -0.25 to 0.75 it lies
    // 0.25 of a sample after the first.
    if (x0 < 0 && x1 >= 0) {
      const double t = static_cast<double>(i - 1) + x0 / (x0 - x1);
      if (first < 0) first = t;
      last = t;
      ++crossings;
    }
  }
  // n crossings enclose n - 1 periods. A 440 Hz tone measured over 0.8 seconds has about 352
  // crossings, so about 351 periods between the first and the last. With fewer than two there is
  // no period to measure and the result is 0.
  return crossings > 1 ? (crossings - 1) * a.rate / (last - first) : 0;
}

// Gives each test its own directory with a small bank in it, and two ways to render with that
// bank: Render calls RenderSong in this process, while Tool and Shell start the built program. The
// bank's waveforms are simple enough that pitch, peak and voice counts can be worked out by hand.
class RenderOutputsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Program 0: 44 sine periods in a 2205-sample loop, so its root key 69 plays 440 Hz exactly,
    // on keys up to 96 only. Program 1: a louder square-ish loop on every key. Drum key 36.
    FixtureBank bank;
    // At 22,050 Hz these 2205 samples last a tenth of a second, and 44 periods in that time make
    // 440 Hz. The number of periods must be whole, or the loop would jump where its end meets its
    // start and the measured pitch would be off.
    std::vector<int16_t> sine(2205);
    for (size_t i = 0; i < sine.size(); ++i)
      sine[i] = static_cast<int16_t>(std::lround(9000 * std::sin(2 * M_PI * 44 * i / 2205.0)));
    bank.AddProgram(0, {LoopedRegion(bank.AddSamples(sine), 0, 2204, 69, 96)});
    // Half the loop at 7000 and half at -7000: one period in 64 samples, about 345 Hz at the root
    // key 60.
    std::vector<int16_t> square(64, 7000);
    std::fill(square.begin() + 32, square.end(), -7000);
    bank.AddProgram(1, {LoopedRegion(bank.AddSamples(square), 0, 63, 60)});
    // 400 samples played once, about 18 ms, so a drum hit is over long before its note-off in
    // BandSong.
    bank.AddDrum(36, OneShotRegion(bank.AddSamples(std::vector<int16_t>(400, 8000)), 399, 36));
    fs::create_directory(dir.File("bank"));
    bank.WriteTo(dir.File("bank"));
    // An empty directory stands in as the default bank, so that a bank installed on the machine
    // can't be used by mistake in place of the test's own.
    fs::create_directory(dir.File("nodefault"));
    SetDefaultBankDirectory(dir.File("nodefault").c_str());
  }
  // The default directory is set outside this object and would otherwise still name the test's
  // directory in the tests that follow.
  void TearDown() override { SetDefaultBankDirectory(nullptr); }

  // Renders `song` in this process to `name` in the test's directory.
  bool Render(const std::vector<uint8_t>& song, const std::string& name, OutputFormat format,
              RenderSummary* summary, uint16_t channels = 0xFFFF, bool normalize = false) {
    // Each call overwrites song.mid, so a test that also hands this file to the tool has to write
    // its song itself. A failed render is recorded here with its message, and the result is
    // returned so that callers can stop with ASSERT_TRUE before they read a summary or file that
    // isn't there. 0xFFFF for `channels` has a bit for each of the sixteen MIDI channels.
    dir.Write("song.mid", song);
    RenderOptions o;
    o.song = dir.File("song.mid");
    o.output = dir.File(name);
    o.bankDirectory = dir.File("bank");
    o.format = format;
    o.playedChannels = channels;
    o.normalize = normalize;
    std::string error;
    const bool ok = RenderSong(o, summary, &error);
    EXPECT_TRUE(ok) << name << ": " << error;
    return ok;
  }

  // The tool is another process, which SetDefaultBankDirectory here doesn't reach, so the bank is
  // named on the command line. It goes last: `args` must begin with the subcommand.
  ToolRun Tool(std::vector<std::string> args) {
    args.insert(args.end(), {"--bank", dir.File("bank")});
    return RunToolProcess(dir.path(), args);
  }

  // Runs `command` under /bin/sh with QUAVELOX set to the tool: for pipes.
  int Shell(const std::string& command) {
    // Commands run inside the test's directory and can use bare file names. The status returned is
    // that of the last command in a pipeline: for `cat song | tool` it is the tool's, but for
    // `tool | cat` it is cat's, so those tests must check the output as well. The single quotes
    // need paths without a quote in them.
    const std::string line =
        "QUAVELOX='" + std::string(QUAVELOX_TOOL_PATH) + "'; cd '" + dir.path() + "' && " + command;
    return WaitProcess(
        SpawnProcess({"/bin/sh", "-c", line}, dir.File("sh.out"), dir.File("sh.err")));
  }

  TempDir dir;
};

// A held note of program 0 on channel 1 for a second.
std::vector<uint8_t> SineSong(uint8_t key = 69) {
  // Key 69 is the root key of program 0's sine, so the default song is a 440 Hz tone. No program
  // change is needed, as a channel starts on program 0.
  TestTrack t;
  t.At(0, {0x90, key, 100});
  t.At(960, {0x80, key, 0});
  return MidiFileBytes(kPpq480, {t});
}

// Three channels that overlap (piano, the square program, drums) and one that only sets a
// controller, quiet enough that nothing clips.
std::vector<uint8_t> BandSong() {
  // Channel 2 gets program 1, channel 1 stays on program 0 and channel 10 plays the drum. At most
  // three notes sound together, for example keys 69, 48 and 76 from tick 600, and at most two on
  // channel 1 alone; the JSON test relies on both numbers.
  TestTrack t;
  t.At(0, {0xC1, 1});
  t.At(0, {0xB2, 7, 90});  // channel 3: no note
  t.At(0, {0x90, 69, 80});
  t.At(120, {0x91, 48, 70});
  t.At(240, {0x99, 36, 90});
  t.At(480, {0x99, 36, 0});
  t.At(600, {0x90, 76, 70});
  // 0x50 is the high seven bits: 0x50 * 128 = 10,240, which is 2048 above the centre of 8192. That
  // is a quarter of the way up, half a semitone with a range of two, and it bends both keys
  // sounding on channel 1.
  t.At(700, {0xE0, 0x00, 0x50});  // a bend on channel 1
  t.At(960, {0x80, 69, 0});
  t.At(1000, {0x81, 48, 0});
  t.At(1100, {0x80, 76, 0});
  return MidiFileBytes(kPpq480, {t});
}

// Renders one song plainly and then once for each row, and holds every result against the plain
// one: exactly where nothing was converted, and by length and peak elsewhere.
TEST_F(RenderOutputsTest, EveryFileTypeReadsBackWithItsRateChannelsAndLength) {
  RenderSummary plain;
  ASSERT_TRUE(Render(BandSong(), "plain.wav", {}, &plain));
  const std::vector<int16_t> reference = Read16(dir.File("plain.wav"));
  // Two samples a frame: this ties the summary's count to the file before it serves as the measure
  // for the other renders.
  ASSERT_EQ(reference.size(), 2 * plain.frames);
  struct Case {
    const char* name;
    AudioContainer container;
    SampleFormat sample;
    uint32_t rate;
    int sndfileType;  // SF_FORMAT_TYPEMASK | SF_FORMAT_SUBMASK as read back
    bool lossless;    // at 22,050 Hz and 16 bits the samples are the WAV's
  };
  // A type of 0 marks the raw file, which has no header to read back. Its row must keep the 22,050
  // Hz and 16 bits that ReadAudio assumes. The rates include 8000 and 192,000, the ends of the
  // range the tool accepts.
  const Case cases[] = {
      {"a.flac", AudioContainer::kFlac, SampleFormat::kS16, 22050,
       SF_FORMAT_FLAC | SF_FORMAT_PCM_16, true},
      {"b.flac", AudioContainer::kFlac, SampleFormat::kS24, 44100,
       SF_FORMAT_FLAC | SF_FORMAT_PCM_24, false},
      {"c.aiff", AudioContainer::kAiff, SampleFormat::kS16, 22050,
       SF_FORMAT_AIFF | SF_FORMAT_PCM_16, true},
      {"d.aiff", AudioContainer::kAiff, SampleFormat::kF32, 48000, SF_FORMAT_AIFF | SF_FORMAT_FLOAT,
       false},
      {"e.au", AudioContainer::kAu, SampleFormat::kS16, 22050, SF_FORMAT_AU | SF_FORMAT_PCM_16,
       true},
      {"f.au", AudioContainer::kAu, SampleFormat::kS24, 16000, SF_FORMAT_AU | SF_FORMAT_PCM_24,
       false},
      {"g.wav", AudioContainer::kWav, SampleFormat::kS24, 96000, SF_FORMAT_WAV | SF_FORMAT_PCM_24,
       false},
      {"h.wav", AudioContainer::kWav, SampleFormat::kF32, 8000, SF_FORMAT_WAV | SF_FORMAT_FLOAT,
       false},
      {"i.ogg", AudioContainer::kOgg, SampleFormat::kS16, 44100, SF_FORMAT_OGG | SF_FORMAT_VORBIS,
       false},
      {"j.opus", AudioContainer::kOpus, SampleFormat::kS16, 48000, SF_FORMAT_OGG | SF_FORMAT_OPUS,
       false},
      {"k.raw", AudioContainer::kRaw, SampleFormat::kS16, 22050, 0, true},
      {"l.wav", AudioContainer::kWav, SampleFormat::kS16, 192000, SF_FORMAT_WAV | SF_FORMAT_PCM_16,
       false},
  };
  for (const Case& c : cases) {
    OutputFormat f;
    f.container = c.container;
    f.sample = c.sample;
    f.rate = c.rate;
    RenderSummary s;
    ASSERT_TRUE(Render(BandSong(), c.name, f, &s));
    const Audio a = ReadAudio(dir.File(c.name), c.sndfileType ? 0 : SF_FORMAT_PCM_16);
    ASSERT_TRUE(a.ok) << c.name;
    EXPECT_EQ(a.rate, static_cast<int>(c.rate)) << c.name;
    EXPECT_EQ(a.channels, 2) << c.name;
    if (c.sndfileType) {
      EXPECT_EQ(a.format & (SF_FORMAT_TYPEMASK | SF_FORMAT_SUBMASK), c.sndfileType) << c.name;
    }
    // The length scales with the rate, to the frame.
    const uint64_t expected = (plain.frames * c.rate + 11025) / 22050;
    // Adding 11,025, half the divisor, rounds to the nearest frame. For 1000 plain frames at
    // 48,000 Hz the exact length is 2176.87, and the sum gives 2177.
    EXPECT_EQ(s.frames, expected) << c.name;
    EXPECT_EQ(s.rate, c.rate) << c.name;
    EXPECT_EQ(a.Frames(), expected) << c.name;
    if (c.lossless) {
      // Read16 can't open a file without a header, so the raw bytes are copied straight into
      // samples. This takes them in the machine's own byte order and so expects a little-endian
      // machine, as raw output has the byte order of the WAV's data.
      const std::vector<int16_t> got = c.sndfileType ? Read16(dir.File(c.name)) : [&] {
        const std::string bytes = dir.Read(c.name);
        std::vector<int16_t> v(bytes.size() / 2);
        std::memcpy(v.data(), bytes.data(), 2 * v.size());
        return v;
      }();
      EXPECT_TRUE(got == reference) << c.name << ": the samples differ from the WAV's";
      EXPECT_EQ(s.peak, plain.peak) << c.name;
    }
    // The peak after conversion stays within a decibel of the engine's own.
    EXPECT_NEAR(20 * std::log10(s.peak / 32768.0), 20 * std::log10(plain.peak / 32768.0), 1.0)
        << c.name;
  }
}

// Eight seconds of changing notes: at 44.1 kHz several of the FLAC writer's segments, the last
// one short and not a whole number of blocks.
std::vector<uint8_t> LongBandSong() {
  TestTrack t;
  t.At(0, {0xC1, 1});
  for (uint32_t beat = 0; beat < 16; ++beat) {
    // Five and 24 share no factor, so the sixteen beats get sixteen different keys. They lie
    // between 57 and 80, below program 0's limit of 96, and channel 2 plays an octave lower. Both
    // notes end before the next beat at 480.
    const auto key = static_cast<uint8_t>(57 + (beat * 5) % 24);
    t.At(480 * beat, {0x90, key, 80});
    t.At(480 * beat + 100, {0x91, static_cast<uint8_t>(key - 12), 60});
    t.At(480 * beat + 400, {0x80, key, 0});
    t.At(480 * beat + 450, {0x81, static_cast<uint8_t>(key - 12), 0});
  }
  return MidiFileBytes(kPpq480, {t});
}

// Like Read16, but wide enough for 24-bit samples: libsndfile puts a 16- or 24-bit value in the
// top bits of the integer, so nothing is rounded and equal vectors mean equal samples.
std::vector<int32_t> ReadInts(const std::string& path) {
  SF_INFO info{};
  SNDFILE* f = sf_open(path.c_str(), SFM_READ, &info);
  if (!f) return {};
  std::vector<int32_t> s(static_cast<size_t>(info.frames) * info.channels);
  // Cut to the frames that were really decoded, so that a file ending early compares as shorter
  // and not as padded with zeros.
  s.resize(static_cast<size_t>(sf_readf_int(f, s.data(), info.frames)) * info.channels);
  sf_close(f);
  return s;
}

TEST_F(RenderOutputsTest, AFlacFileHoldsTheSamplesOfTheWavAtItsRateAndFormat) {
  struct Case {
    SampleFormat sample;
    uint32_t rate;
  };
  const Case cases[] = {{SampleFormat::kS16, 44100},
                        {SampleFormat::kS24, 44100},
                        {SampleFormat::kS16, 48000},
                        {SampleFormat::kS16, 22050}};  // the engine's samples unconverted
  for (const Case& c : cases) {
    // The sample format is part of the name because 44,100 Hz occurs twice and the second case
    // would overwrite the files of the first.
    const std::string label =
        std::to_string(c.rate) + (c.sample == SampleFormat::kS24 ? "s24" : "");
    OutputFormat f;
    f.sample = c.sample;
    f.rate = c.rate;
    RenderSummary wav, flac;
    ASSERT_TRUE(Render(LongBandSong(), label + ".wav", f, &wav));
    // Just the container changes between the two renders, so any difference in the samples must
    // come from the FLAC side.
    f.container = AudioContainer::kFlac;
    ASSERT_TRUE(Render(LongBandSong(), label + ".flac", f, &flac));
    const std::vector<int32_t> expected = ReadInts(dir.File(label + ".wav"));
    ASSERT_EQ(expected.size(), 2 * wav.frames) << label;
    ASSERT_GT(wav.frames, 5u * 65536 * c.rate / 44100) << label;
    EXPECT_TRUE(ReadInts(dir.File(label + ".flac")) == expected) << label;
    EXPECT_EQ(flac.frames, wav.frames) << label;
    EXPECT_EQ(flac.peak, wav.peak) << label;
    // STREAMINFO's MD5 (bytes 26-41, after "fLaC", the block header and 18 bytes of sizes) is
    // there for `flac -t` to check; the FLAC stream's own tests check that it is the right one.
    std::ifstream in(dir.File(label + ".flac"), std::ios::binary);
    // 42 bytes end exactly where the MD5 ends. FLAC uses an all-zero digest to say that none was
    // computed, so one other byte is enough to show that it was filled in.
    std::vector<char> head(42);
    ASSERT_TRUE(in.read(head.data(), static_cast<std::streamsize>(head.size()))) << label;
    EXPECT_TRUE(std::any_of(head.begin() + 26, head.end(), [](char b) { return b != 0; }))
        << label << ": no MD5";
  }
}

// A wrong resampling step would shift the pitch, and a wrong length would lose or add time, so
// both are measured, for two higher rates and one lower.
TEST_F(RenderOutputsTest, ARateConversionKeepsThePitchAndScalesTheLength) {
  RenderSummary base;
  ASSERT_TRUE(Render(SineSong(), "base.wav", {}, &base));
  for (uint32_t rate : {48000u, 44100u, 11025u}) {
    OutputFormat f;
    f.rate = rate;
    RenderSummary s;
    const std::string name = "sine" + std::to_string(rate) + ".wav";
    ASSERT_TRUE(Render(SineSong(), name, f, &s));
    const Audio a = ReadAudio(dir.File(name));
    ASSERT_TRUE(a.ok);
    EXPECT_EQ(a.rate, static_cast<int>(rate));
    // Rounded to the nearest frame, a half going up: 22,051 frames become 11,026 at 11,025 Hz.
    // Checking the length here also makes sure that the samples Frequency indexes are there.
    EXPECT_EQ(a.Frames(), (base.frames * rate + 11025) / 22050) << rate;
    // The window leaves out the start of the note and its release at one second, where the level
    // changes.
    const double hz = Frequency(a, 0.1, 0.9);
    // 0.44 Hz is a thousandth of the pitch, less than two cents.
    EXPECT_NEAR(hz, 440.0, 0.44) << rate << " Hz";
  }
}

TEST_F(RenderOutputsTest, GainIsCountedIntoClippingExceptInAFloatFile) {
  RenderSummary plain;
  ASSERT_TRUE(Render(SineSong(), "plain.wav", {}, &plain));
  // The doubling below means something only if the plain render did not clip.
  ASSERT_EQ(plain.clipped, 0u);
  OutputFormat up6;
  up6.gainDb = 6.0206;  // twice the amplitude
  RenderSummary doubled;
  ASSERT_TRUE(Render(SineSong(), "up6.wav", up6, &doubled));
  // The louder render is rounded to whole samples anew, so its peak may be a unit or two away from
  // twice the plain one.
  EXPECT_NEAR(doubled.peak, 2 * plain.peak, 2);
  EXPECT_EQ(doubled.clipped, 0u);

  OutputFormat loud;
  loud.gainDb = 40;  // the sine's -30 dBFS peak to +10
  RenderSummary clipped16;
  ASSERT_TRUE(Render(SineSong(), "loud16.wav", loud, &clipped16));
  const std::vector<int16_t> s16 = Read16(dir.File("loud16.wav"));
  // These are interleaved samples: a frame clipped on both channels counts twice, and the summary
  // has to count the same way.
  const auto atFullScale =
      std::count_if(s16.begin(), s16.end(), [](int16_t s) { return s == 32767 || s == -32768; });
  EXPECT_GT(atFullScale, 0);
  EXPECT_EQ(clipped16.clipped, static_cast<uint64_t>(atFullScale));

  // The gain of 40 dB stays in place; only the sample format changes.
  loud.sample = SampleFormat::kF32;
  RenderSummary floating;
  ASSERT_TRUE(Render(SineSong(), "loud32.wav", loud, &floating));
  EXPECT_EQ(floating.clipped, 0u);
  const Audio a = ReadAudio(dir.File("loud32.wav"));
  float peak = 0;
  for (float x : a.samples)
    peak = std::max(peak, std::fabs(x));
  // A peak of +10 dBFS is about 3.16 times full scale, so 2.0 leaves ample room and still could
  // not be reached by a file cut off at 1.0.
  EXPECT_GT(peak, 2.0f) << "a float file keeps what is beyond full scale";
  // The summary's peak is in 16-bit units, 32,768 being full scale, also for a float file, and
  // there it is not held to that limit.
  EXPECT_NEAR(peak * 32768.0, floating.peak, floating.peak * 1e-4);
}

// The peak is measured in the written file and after rate conversion, since resampling can move it
// away from the peak of the engine's own samples.
TEST_F(RenderOutputsTest, NormalizePutsThePeakOfTheFileAtMinusOneDbfs) {
  struct Case {
    const char* name;
    AudioContainer container;
    SampleFormat sample;
    uint32_t rate;
    double gainDb;  // replaced by the normalizing gain
  };
  // Two rows ask for a gain of their own, -20 and +12 dB. They must end at the same level as the
  // first, which shows that normalizing replaces the gain and isn't added to it. The command line
  // refuses the two together; RenderSong accepts them.
  const Case cases[] = {
      {"n1.wav", AudioContainer::kWav, SampleFormat::kS16, 22050, 0},
      {"n2.wav", AudioContainer::kWav, SampleFormat::kF32, 48000, -20},
      {"n3.flac", AudioContainer::kFlac, SampleFormat::kS24, 44100, 12},
  };
  for (const Case& c : cases) {
    OutputFormat f;
    f.container = c.container;
    f.sample = c.sample;
    f.rate = c.rate;
    f.gainDb = c.gainDb;
    RenderSummary s;
    ASSERT_TRUE(Render(BandSong(), c.name, f, &s, 0xFFFF, true));
    const Audio a = ReadAudio(dir.File(c.name));
    ASSERT_TRUE(a.ok) << c.name;
    float peak = 0;
    for (float x : a.samples)
      peak = std::max(peak, std::fabs(x));
    // -1 dBFS is 0.891 of full scale, about 29,205 in 16-bit units. The tolerance of 0.01 dB is
    // about 34 of those.
    EXPECT_NEAR(20 * std::log10(peak), -1.0, 0.01) << c.name;
    EXPECT_NEAR(20 * std::log10(s.peak / 32768.0), -1.0, 0.01) << c.name;
    EXPECT_EQ(s.clipped, 0u) << c.name;
    EXPECT_EQ(a.Frames(), s.frames) << c.name;
  }
}

TEST_F(RenderOutputsTest, TheFileTypeComesFromTheExtensionOrFormatAndBadChoicesExitTwo) {
  dir.Write("song.mid", SineSong());
  const std::string song = dir.File("song.mid");
  // Each row holds one bad choice or one pair that can't go together, and a piece of the message
  // that must name it. The rates 7999 and 192,001 and the gain 41 lie one step outside values that
  // other tests here render with.
  const struct {
    std::vector<std::string> args;
    const char* message;
  } refused[] = {
      {{"-o", dir.File("out.mp3")}, "(known: wav, flac, ogg, opus, aiff, au, raw"},
      {{"-o", dir.File("out.wav"), "--format", "mp3"}, "not a known type"},
      {{"-o", dir.File("out.wav"), "--sample-format", "s8"}, "--sample-format"},
      {{"-o", dir.File("out.wav"), "--rate", "7999"}, "--rate"},
      {{"-o", dir.File("out.wav"), "--rate", "192001"}, "--rate"},
      {{"-o", dir.File("out.opus"), "--rate", "44100"}, "Opus takes"},
      {{"-o", dir.File("out.flac"), "--sample-format", "f32"}, "FLAC holds integers"},
      {{"-o", "-", "--json"}, "--json"},
      {{"-o", "-", "--stems"}, "--stems"},
      {{"-o", dir.File("out.wav"), "--gain", "41"}, "--gain"},
      {{"-o", dir.File("out.wav"), "--gain", "3", "--normalize"}, "--normalize"},
      {{"-o", dir.File("stems/"), "--stems", "--normalize"}, "--normalize"},
  };
  for (const auto& c : refused) {
    std::vector<std::string> args = {"render", song};
    args.insert(args.end(), c.args.begin(), c.args.end());
    const ToolRun r = Tool(args);
    EXPECT_EQ(r.code, 2) << c.args[1] << " " << r.err;
    EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
  }
  // A refusal has to come before the output is opened, or an earlier file of that name would be
  // lost to a mistyped option.
  for (const char* name : {"out.mp3", "out.wav", "out.opus", "out.flac"})
    EXPECT_FALSE(fs::exists(dir.File(name))) << name;

  // The rows cover an extension in capitals, --format overruling the extension, and WAV when there
  // is no extension to go by.
  const struct {
    std::vector<std::string> args;
    const char* file;
    int type;
    int rate;
  } chosen[] = {
      {{"-o", dir.File("x.FLAC")}, "x.FLAC", SF_FORMAT_FLAC, 22050},
      {{"-o", dir.File("x.dat"), "--format", "aiff"}, "x.dat", SF_FORMAT_AIFF, 22050},
      {{"-o", dir.File("x.opus")}, "x.opus", SF_FORMAT_OGG, 48000},  // Opus's own rate
      {{"-o", dir.File("noextension")}, "noextension", SF_FORMAT_WAV, 22050},
  };
  for (const auto& c : chosen) {
    std::vector<std::string> args = {"render", song, "-q"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    const ToolRun r = Tool(args);
    ASSERT_EQ(r.code, 0) << c.file << ": " << r.err;
    const Audio a = ReadAudio(dir.File(c.file));
    ASSERT_TRUE(a.ok) << c.file;
    // Only the container is compared. An Opus file is an Ogg container with its codec in the part
    // that the mask removes, so its type reads as Ogg.
    EXPECT_EQ(a.format & SF_FORMAT_TYPEMASK, c.type) << c.file;
    EXPECT_EQ(a.rate, c.rate) << c.file;
  }
}

// Renders one song from file to file, then takes the same song through pipes and expects the same
// samples. The checks compare contents, because a pipeline that ends in cat returns cat's status.
TEST_F(RenderOutputsTest, SongsComeFromAPipeAndFilesGoToOne) {
  dir.Write("song.mid", BandSong());
  ASSERT_EQ(Tool({"render", dir.File("song.mid"), "-o", dir.File("file.wav"), "-q"}).code, 0);
  const std::string file = dir.Read("file.wav");
  // Shell runs in the test's directory, so the bank can be given by its bare name.
  const std::string bank = " --bank bank -q";
  ASSERT_EQ(Shell("cat song.mid | \"$QUAVELOX\" render - -o fromstdin.wav" + bank), 0)
      << dir.Read("sh.err");
  EXPECT_TRUE(dir.Read("fromstdin.wav") == file);
  // The line for the finished file is printed even with -q, on standard output because the audio
  // goes to a file here.
  EXPECT_NE(dir.Read("sh.out").find("fromstdin.wav: "), std::string::npos) << dir.Read("sh.out");

  // Through a pipe both ways: the WAV's sizes are a stream's, the frames the file's; the
  // summary goes to stderr.
  ASSERT_EQ(Shell("cat song.mid | \"$QUAVELOX\" render - -o -" + bank + " | cat > piped.wav"), 0)
      << dir.Read("sh.err");
  const std::string piped = dir.Read("piped.wav");
  ASSERT_EQ(piped.size(), file.size());
  // A pipe can't be wound back to fill in the sizes once they are known. Bytes 4 to 7 hold the
  // RIFF size and bytes 40 to 43 the data size of the 44-byte header; both are left at all ones,
  // as is usual for a stream.
  EXPECT_EQ(piped.substr(4, 4), "\xFF\xFF\xFF\xFF");
  EXPECT_EQ(piped.substr(40, 4), "\xFF\xFF\xFF\xFF");
  EXPECT_TRUE(piped.substr(44) == file.substr(44));
  // Standard output carries the audio, so a single line of text there would end up among the
  // samples.
  EXPECT_EQ(dir.Read("sh.out"), "");
  EXPECT_NE(dir.Read("sh.err").find("standard output: "), std::string::npos);
  // A lone dash means the stream and must not be taken as a file name.
  EXPECT_FALSE(fs::exists(dir.File("-")));

  ASSERT_EQ(Shell("\"$QUAVELOX\" render song.mid -o - --format raw" + bank + " | cat > piped.raw"),
            0)
      << dir.Read("sh.err");
  EXPECT_TRUE(dir.Read("piped.raw") == file.substr(44));
  // FLAC goes through a pipe too, its length unknown to the header but all there.
  ASSERT_EQ(Shell("\"$QUAVELOX\" render song.mid -o - --format flac --rate 44100" + bank +
                  " | cat > piped.flac"),
            0)
      << dir.Read("sh.err");
  const Audio flac = ReadAudio(dir.File("piped.flac"));
  EXPECT_EQ(flac.rate, 44100);
  // Behind the 44-byte header each frame takes 4 bytes, two 16-bit samples, and the frame count is
  // then scaled and rounded as in the other rate tests.
  EXPECT_EQ(flac.Frames(), ((file.size() - 44) / 4 * 44100 + 11025) / 22050);

  // A file type that must be rewritten at its end can't go to a pipe; what isn't MIDI is named.
  EXPECT_EQ(Shell("\"$QUAVELOX\" render song.mid -o - --format aiff" + bank + " >/dev/null"), 1);
  EXPECT_NE(dir.Read("sh.err").find("can't be written to a pipe"), std::string::npos);
  EXPECT_EQ(Shell("echo hello | \"$QUAVELOX\" render - -o x.wav" + bank), 1);
  EXPECT_NE(dir.Read("sh.err").find("quavelox: standard input: not a MIDI file"), std::string::npos)
      << dir.Read("sh.err");
  // Input that isn't a song must be found out before the output file is created.
  EXPECT_FALSE(fs::exists(dir.File("x.wav")));
}

// /dev/full is a Linux device that fails every write as if the disk were full. Its name has no
// extension, so each type is asked for with --format. The cases mix the engine's own rate with
// converted ones, so the error has to come back through either path.
TEST_F(RenderOutputsTest, AFailedWriteFailsTheRenderWhateverWritesTheFile) {
  dir.Write("song.mid", BandSong());
  const struct {
    const char* type;
    const char* rate;
  } cases[] = {{"wav", "22050"},  {"wav", "48000"}, {"raw", "44100"}, {"flac", "22050"},
               {"flac", "44100"}, {"ogg", "22050"}, {"opus", "48000"}};
  for (const auto& c : cases) {
    const ToolRun r = Tool({"render", dir.File("song.mid"), "-o", "/dev/full", "--format", c.type,
                            "--rate", c.rate, "-q"});
    EXPECT_EQ(r.code, 1) << c.type << " " << c.rate;
    EXPECT_NE(r.err.find("quavelox: /dev/full: write failed: No space left on device"),
              std::string::npos)
        << c.type << " " << c.rate << ": " << r.err;
  }
}

// Renders each channel to its own file and the whole song to one, then adds the stems up sample by
// sample. This works only because BandSong doesn't clip: a clipped full render would not equal the
// sum.
TEST_F(RenderOutputsTest, StemsAddUpToTheFullRender) {
  dir.Write("band.mid", BandSong());
  for (const char* rate : {"22050", "44100"}) {
    const std::string out = dir.File(std::string("stems") + rate + "/");
    const ToolRun r = Tool({"render", dir.File("band.mid"), "--stems", "-o", out, "--rate", rate});
    ASSERT_EQ(r.code, 0) << r.err;
    // The stems run comes first and creates the directory, which the slash at the end of `out`
    // asks for. The full render then goes into the same place, so it appears in the listing below.
    ASSERT_EQ(Tool({"render", dir.File("band.mid"), "-o", out + "full.wav", "--rate", rate}).code,
              0);
    // Channel 3 sets only a controller: no file of its own.
    const std::set<std::string> expected = {"band.ch01.wav", "band.ch02.wav", "band.ch10.wav",
                                            "full.wav"};
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(out))
      names.insert(entry.path().filename().string());
    EXPECT_EQ(names, expected) << rate;
    EXPECT_NE(r.out.find("band.ch01.wav (channel 1, Acoustic Grand Piano): "), std::string::npos)
        << r.out;
    EXPECT_NE(r.out.find("band.ch02.wav (channel 2, Bright Acoustic Piano): "), std::string::npos)
        << r.out;
    EXPECT_NE(r.out.find("band.ch10.wav (channel 10, Drums): "), std::string::npos) << r.out;

    const std::vector<int16_t> full = Read16(out + "full.wav");
    // Plain int, since three 16-bit samples can add up to more than 16 bits hold.
    std::vector<int> sum(full.size(), 0);
    int stems = 0;
    for (const char* stem : {"band.ch01.wav", "band.ch02.wav", "band.ch10.wav"}) {
      const std::vector<int16_t> s = Read16(out + stem);
      // A stem may stop before the song does, and what it lacks counts as silence. It must not be
      // longer, or the loop below would write past the end of `sum`.
      ASSERT_LE(s.size(), full.size()) << stem;
      EXPECT_TRUE(std::any_of(s.begin(), s.end(), [](int16_t x) { return std::abs(x) > 100; }))
          << stem;
      for (size_t i = 0; i < s.size(); ++i)
        sum[i] += s[i];
      ++stems;
    }
    // Every file is rounded to whole samples separately, so the sum can be off by a unit or so for
    // each stem. With three stems a difference of up to 3 is accepted.
    int worst = 0;
    for (size_t i = 0; i < full.size(); ++i)
      worst = std::max(worst, std::abs(sum[i] - full[i]));
    EXPECT_LE(worst, stems) << rate << " Hz: the stems differ from the full render";
    // Silent files would agree perfectly, so the full render must be heard too.
    EXPECT_GT(*std::max_element(full.begin(), full.end()), 1000);
  }
}

// A song that uses each of the things the engine does not play, and the note losses.
std::vector<uint8_t> LossySong() {
  // The loss test expects exact counts from this song, so each added event may change a number
  // there. Controllers 101 and 100 at zero choose the bend range and must come before the data
  // entry on controller 6 that sets it; 99 and 98 do the same for an NRPN on channel 4.
  TestTrack t;
  t.At(0, {0xF0, 0x05, 0x7E, 0x7F, 0x09, 0x01, 0xF7});  // GM reset
  t.At(0, {0xB0, 101, 0});
  t.At(0, {0xB0, 100, 0});
  t.At(0, {0xB0, 6, 12});   // channel 1: bends over 12 semitones
  t.At(0, {0xB1, 0, 8});    // channel 2: bank 8
  t.At(0, {0xB2, 1, 64});   // channel 3: modulation
  t.At(0, {0xB0, 91, 40});  // reverb send
  t.At(0, {0xB3, 99, 1});   // an NRPN on channel 4
  t.At(0, {0xB3, 98, 8});
  t.At(0, {0xB3, 6, 64});
  // This note comes while voices are still free, the one at tick 20 when none is. Both count as
  // out of range and neither takes a voice, so the 33 notes between them steal exactly one of the
  // 32.
  t.At(5, {0x90, 100, 60});          // program 0 reaches key 96 only
  for (uint8_t k = 40; k < 73; ++k)  // 33 notes: the last takes a sounding one's voice
    t.At(10, {0x90, k, 60});
  t.At(20, {0x90, 101, 60});  // beyond the key range while every voice is busy: not stolen
  // The notes get no note-offs, and this controller is itself one that the report must list as
  // ignored.
  t.At(480, {0xB0, 123, 0});
  return MidiFileBytes(kPpq480, {t});
}

TEST_F(RenderOutputsTest, TheLossReportNamesWhatTheEngineIgnoresOncePerSong) {
  RenderSummary s;
  ASSERT_TRUE(Render(LossySong(), "lossy.wav", {}, &s));
  const SongLosses& l = s.losses;
  // Bit 0 stands for channel 1, so a mask of 1 << 3 below means channel 4.
  EXPECT_EQ(l.bendRangeChannels, 1u << 0);
  EXPECT_EQ(l.bankSelectChannels, 1u << 1);
  EXPECT_EQ(l.modulationChannels, 1u << 2);
  EXPECT_EQ(l.parameterChannels, 1u << 3);
  EXPECT_EQ(l.sysex, 1u);
  // The controllers are split over two 64-bit words, 0 to 63 and 64 to 127. Number 91 is therefore
  // bit 27 of the second word and 123 is bit 59.
  EXPECT_EQ(l.ignoredControllers[1], (uint64_t{1} << (91 - 64)) | (uint64_t{1} << (123 - 64)));
  EXPECT_EQ(l.ignoredControllers[0], 0u);
  EXPECT_EQ(l.stolenNotes, 1u);
  EXPECT_EQ(l.outOfRangeNotes, 2u);

  dir.Write("lossy.mid", LossySong());
  dir.Write("clean.mid", BandSong());
  const ToolRun r = Tool({"render", dir.File("lossy.mid"), "-o", dir.File("a.wav"), "-q"});
  ASSERT_EQ(r.code, 0) << r.err;
  const std::string p = "quavelox: " + dir.File("lossy.mid") + ": ";
  // The whole of standard error is compared, so the order of the lines and the choice of singular
  // and plural matter too. -q leaves the report in place; --no-warnings is what removes it.
  const std::string expected =
      p + "pitch-bend range set to other than 2 semitones on channel 1; bends play over 2 " +
      "semitones\n" + p + "bank select other than 0 on channel 2; bank 0 plays\n" + p +
      "modulation wheel on channel 3 ignored\n" + p +
      "ignored: controllers 91, 123; RPN/NRPN on channel 4\n" + p +
      "1 System Exclusive message ignored\n" + p + "1 note lost to voice stealing (32 voices)\n" +
      p + "2 notes outside their program's key range, not played\n";
  EXPECT_EQ(r.err, expected);
  EXPECT_EQ(Tool({"render", dir.File("lossy.mid"), "-o", dir.File("a.wav"), "--no-warnings"}).err,
            "");
  const ToolRun clean = Tool({"render", dir.File("clean.mid"), "-o", dir.File("b.wav")});
  EXPECT_EQ(clean.code, 0);
  EXPECT_EQ(clean.err, "") << "a song that loses nothing gets no report";
}

// Feeds short event streams straight to SurveyLosses, without a bank or a render, to pin down when
// a data entry counts as a loss and for which channel.
TEST(SongLossesTest, ParameterAndControllerCases) {
  struct Case {
    const char* what;
    std::vector<std::vector<uint8_t>> messages;
    // One bit a channel, as in SongLosses: 2 means channel 2 and 0x8000 channel 16.
    uint16_t bendRange, parameters, bankSelect;
  };
  // A bend range counts as lost when it ends up other than 2 semitones and 0 cents, which includes
  // a step up by data increment. The last parameter chosen decides where a data entry goes: an
  // NRPN takes it away from the bend range even with the same numbers, and the null parameter,
  // 127/127, leaves it with no target.
  const Case cases[] = {
      {"bend range left at 2",
       {{0xB0, 101, 0}, {0xB0, 100, 0}, {0xB0, 6, 2}, {0xB0, 38, 0}},
       0,
       0,
       0},
      {"bend range 2 and 50 cents",
       {{0xB0, 101, 0}, {0xB0, 100, 0}, {0xB0, 6, 2}, {0xB0, 38, 50}},
       1,
       0,
       0},
      {"data entry after the null parameter",
       {{0xB0, 101, 127}, {0xB0, 100, 127}, {0xB0, 6, 12}},
       0,
       0,
       0},
      {"data entry with no parameter chosen", {{0xB5, 6, 12}}, 0, 0, 0},
      {"fine tuning (RPN 1) on channel 2",
       {{0xB1, 101, 0}, {0xB1, 100, 1}, {0xB1, 6, 70}},
       0,
       2,
       0},
      {"an NRPN at 0/0 is not the bend range",
       {{0xB0, 99, 0}, {0xB0, 98, 0}, {0xB0, 6, 12}},
       0,
       1,
       0},
      {"data increment of the bend range",
       {{0xB0, 101, 0}, {0xB0, 100, 0}, {0xB0, 96, 0}},
       1,
       0,
       0},
      {"bank select 0 plays bank 0", {{0xB0, 0, 0}, {0xB0, 32, 0}}, 0, 0, 0},
      {"bank select fine 1 on channel 16", {{0xBF, 32, 1}}, 0, 0, 0x8000},
  };
  for (const Case& c : cases) {
    // The merged stream's form: a delta of 0 before each message, and the terminating byte.
    std::vector<uint8_t> stream;
    for (const auto& m : c.messages) {
      stream.push_back(0);
      stream.insert(stream.end(), m.begin(), m.end());
    }
    stream.push_back(0);
    SongLosses l;
    SongChannels channels;
    SurveyLosses(stream.data(), static_cast<uint32_t>(stream.size()), &l, &channels);
    EXPECT_EQ(l.bendRangeChannels, c.bendRange) << c.what;
    EXPECT_EQ(l.parameterChannels, c.parameters) << c.what;
    EXPECT_EQ(l.bankSelectChannels, c.bankSelect) << c.what;
    // The controllers that choose and set parameters or banks have reports of their own and must
    // not be listed a second time as ignored.
    EXPECT_EQ(l.ignoredControllers[0] | l.ignoredControllers[1], 0u) << c.what;
  }
}

TEST(SongLossesTest, JsonStringsEscapeAndReplaceWhatIsNotUtf8) {
  EXPECT_EQ(JsonString("a\"b\\c\n\x01"), "\"a\\\"b\\\\c\\u000a\\u0001\"");
  EXPECT_EQ(JsonString("caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x8E\xB5"),
            "\"caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x8E\xB5\"");
  // A lone continuation byte, a cut-short sequence, an overlong form and a surrogate.
  EXPECT_EQ(JsonString("\x80|\xE2\x82|\xC0\xAF|\xED\xA0\x80"),
            "\"\xEF\xBF\xBD|\xEF\xBF\xBD\xEF\xBF\xBD|\xEF\xBF\xBD\xEF\xBF\xBD|"
            "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\"");
}

// Standard output of --json read by Python's own parser, one object a line, as a list of the
// fields asked for.
std::string ParsedJson(const std::string& lines, const std::string& dir) {
  // Prints one line a song: the file's base name, whether there is an error, voices, stolen notes,
  // number of stems and rate. Missing fields come out as None and don't stop the script, so an
  // object for a failed song can be compared like the others.
  const std::string script =
      "import json, sys\n"
      "for line in open(sys.argv[1]):\n"
      "    o = json.loads(line)\n"
      "    print(o['file'].rsplit('/', 1)[-1], 'error' in o, o.get('voices_at_most'),\n"
      "          o.get('losses', {}).get('notes_stolen'), len(o.get('stems', [])),\n"
      "          o.get('rate'))\n";
  {
    // Both streams are temporaries that close at the end of their statement, so the files are
    // complete before Python starts.
    std::ofstream(dir + "/objects.json") << lines;
    std::ofstream(dir + "/parse.py") << script;
  }
  const int code =
      WaitProcess(SpawnProcess({"/usr/bin/python3", dir + "/parse.py", dir + "/objects.json"},
                               dir + "/py.out", dir + "/py.err"));
  // The exit status goes on the first line, so output that isn't valid JSON gives something other
  // than 0 there, followed by Python's own message.
  return std::to_string(code) + "\n" + ReadWholeFile(dir + "/py.out") +
         ReadWholeFile(dir + "/py.err");
}

TEST_F(RenderOutputsTest, JsonIsOneValidObjectPerSongOfABatch) {
  dir.Write("lossy.mid", LossySong());
  dir.Write("band.mid", BandSong());
  dir.Write("caf\xE9.mid", SineSong());  // a Latin-1 name, not UTF-8
  dir.Write("broken.mid", std::string("not a song"));
  // The broken song sits in a batch with three good ones: it has to get an object with an error
  // and make the exit code 1, while the others are still rendered.
  const ToolRun r = Tool({"render", dir.File("lossy.mid"), dir.File("band.mid"),
                          dir.File("caf\xE9.mid"), dir.File("broken.mid"), "-o", dir.File("out/"),
                          "--json", "--rate", "44100", "--format", "flac"});
  EXPECT_EQ(r.code, 1) << r.err;
  std::istringstream lines(ParsedJson(r.out, dir.path()));
  std::vector<std::string> got;
  for (std::string line; std::getline(lines, line);)
    got.push_back(line);
  ASSERT_FALSE(got.empty());
  EXPECT_EQ(got[0], "0") << r.out;
  // The order of the songs is not part of the test, so their lines are sorted. The first line is
  // left out because it is the parser's exit status.
  std::sort(got.begin() + 1, got.end());
  // Columns as printed by ParsedJson. The 3 voices of band.mid are its overlapping notes,
  // lossy.mid fills all 32 and loses one note, and the byte E9, not valid UTF-8 in that name,
  // arrives as U+FFFD.
  const std::vector<std::string> expected = {
      "0",
      "band.mid False 3 0 0 44100",
      "broken.mid True None None 0 None",
      "caf\xEF\xBF\xBD.mid False 1 0 0 44100",
      "lossy.mid False 32 1 0 44100",
  };
  EXPECT_EQ(got, expected) << r.out;
  EXPECT_TRUE(fs::exists(dir.File("out/band.flac")));

  // Stems: one object for the song, its stems inside.
  const ToolRun stems =
      Tool({"render", dir.File("band.mid"), "--stems", "-o", dir.File("stems/"), "--json"});
  ASSERT_EQ(stems.code, 0) << stems.err;
  // Two voices here against three above, because the stems are played one channel at a time and
  // the busiest, channel 1, holds two notes at once.
  EXPECT_EQ(ParsedJson(stems.out, dir.path()), "0\nband.mid False 2 0 3 22050\n") << stems.out;
  // A single song too.
  const ToolRun one =
      Tool({"render", dir.File("lossy.mid"), "-o", dir.File("one.wav"), "--json", "--no-warnings"});
  ASSERT_EQ(one.code, 0) << one.err;
  EXPECT_EQ(ParsedJson(one.out, dir.path()), "0\nlossy.mid False 32 1 0 22050\n") << one.out;
  EXPECT_EQ(one.err, "");
}

}  // namespace
