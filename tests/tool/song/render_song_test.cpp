// Offline renders of small songs on a fixture bank, checked against facts worked out from
// the MIDI file: length from the tempo map, note onsets, the sustain pedal, silence,
// determinism and the summary.
#include <gtest/gtest.h>
#include <sndfile.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <malloc.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <new>
#include <string>
#include <vector>

#include "platform/files.h"
#include "platform/virtual.h"
#include "quavelox.h"
#include "song/render_song.h"
#include "support/fixture_bank.h"
#include "support/settings_sandbox.h"
#include "support/temp_dir.h"
#include "tool/test_song.h"
#include "units.h"

// The bytes allocated through operator new while `countingAllocations` is set, and their
// highest mark: the render's own memory, apart from the engine's blocks. ThreadSanitizer
// defines operator new itself, so its build counts nothing.
#if defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define QUAVELOX_NEW_IS_THE_SANITIZERS 1
#endif
#endif

namespace {
std::atomic<bool> countingAllocations{false};
std::atomic<long> allocatedBytes{0}, peakAllocatedBytes{0};
}  // namespace

#if !defined(QUAVELOX_NEW_IS_THE_SANITIZERS)
void* operator new(size_t size) {
  void* p = std::malloc(size ? size : 1);
  if (!p) throw std::bad_alloc();
  if (countingAllocations.load(std::memory_order_relaxed)) {
    const long now = allocatedBytes += static_cast<long>(malloc_usable_size(p));
    long peak = peakAllocatedBytes.load();
    while (now > peak && !peakAllocatedBytes.compare_exchange_weak(peak, now)) {
    }
  }
  return p;
}

void operator delete(void* p) noexcept {
  if (p && countingAllocations.load(std::memory_order_relaxed))
    allocatedBytes -= static_cast<long>(malloc_usable_size(p));
  std::free(p);
}

void operator delete(void* p, size_t) noexcept {
  operator delete(p);
}
#endif

namespace {

constexpr uint16_t kPpq480 = 480;         // 120 bpm default: 22050 / 960 frames a tick
constexpr uint16_t kSmpte25x40 = 0xE728;  // 25 fps, 40 ticks a frame: 1000 ticks a second

struct Rendered {
  bool ok = false;
  std::string error;
  RenderSummary summary;
  std::vector<int16_t> samples;  // interleaved, from the WAV file
  int sampleRate = 0;
  int channels = 0;
};

class RenderSongTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A loud looped sound on every key of program 0, and a one-shot drum on key 36.
    FixtureBank bank;
    const uint32_t loop = bank.AddSamples(std::vector<int16_t>(64, 12000));
    bank.AddProgram(0, {LoopedRegion(loop, 0, 63, 60)});
    const uint32_t hit = bank.AddSamples({9000, 9000, 9000, 9000, 9000, 9000, 9000, 9000});
    bank.AddDrum(36, OneShotRegion(hit, 7, 36));
    std::filesystem::create_directory(dir.File("bank"));
    bank.WriteTo(dir.File("bank"));
    std::filesystem::create_directory(dir.File("nodefault"));
    SetDefaultBankDirectory(dir.File("nodefault").c_str());
  }
  void TearDown() override { SetDefaultBankDirectory(nullptr); }

  Rendered Render(const std::vector<uint8_t>& song, RenderOptions options = {}) {
    dir.Write("song.mid", song);
    options.song = dir.File("song.mid");
    options.output = dir.File("out.wav");
    options.bankDirectory = dir.File("bank");
    Rendered r;
    r.ok = RenderSong(options, &r.summary, &r.error);
    if (!r.ok) return r;
    SF_INFO info{};
    SNDFILE* f = sf_open(options.output.c_str(), SFM_READ, &info);
    if (!f) {
      r.ok = false;
      r.error = "WAV file unreadable";
      return r;
    }
    r.sampleRate = info.samplerate;
    r.channels = info.channels;
    r.samples.resize(static_cast<size_t>(info.frames) * info.channels);
    sf_readf_short(f, r.samples.data(), info.frames);
    sf_close(f);
    return r;
  }

  TempDir dir;
};

size_t Frames(const Rendered& r) {
  return r.samples.size() / 2;
}

// First and last frame louder than -90 dBFS, or -1.
long FirstAudibleFrame(const Rendered& r) {
  for (size_t i = 0; i < r.samples.size(); ++i) {
    if (std::abs(r.samples[i]) > 1) return static_cast<long>(i / 2);
  }
  return -1;
}
long LastAudibleFrame(const Rendered& r) {
  for (size_t i = r.samples.size(); i-- > 0;) {
    if (std::abs(r.samples[i]) > 1) return static_cast<long>(i / 2);
  }
  return -1;
}

TEST_F(RenderSongTest, WavLengthFollowsTheTempoMap) {
  struct Case {
    const char* what;
    uint16_t division;
    uint32_t lastTick;
    size_t frames;
  };
  // A short note at the start; the tempo halves at tick 960 (or, in SMPTE time, is ignored);
  // the file's last event, a controller, fixes the length.
  const Case cases[] = {
      {"480 ticks a quarter, 120 then 240 bpm", kPpq480, 1920, 22050 + 11025},
      {"SMPTE 25 fps x 40, tempo ignored", kSmpte25x40, 1500, 33075},
  };
  for (const Case& c : cases) {
    TestTrack conductor;
    conductor.Tempo(0, 500000);
    conductor.Tempo(960, 250000);
    TestTrack piano;
    piano.At(0, {0x90, 60, 100});
    piano.At(120, {0x80, 60, 0});
    piano.At(c.lastTick, {0xB0, 7, 100});
    const Rendered r = Render(MidiFileBytes(c.division, {conductor, piano}));
    ASSERT_TRUE(r.ok) << c.what << ": " << r.error;
    EXPECT_EQ(r.sampleRate, 22050) << c.what;
    EXPECT_EQ(r.channels, 2) << c.what;
    EXPECT_EQ(Frames(r), c.frames) << c.what;
    EXPECT_EQ(r.summary.frames, c.frames) << c.what;
    // The blocks reserved before the render are no more than it wrote: none are left past the
    // end, where the five seconds a tail might have had would show.
    struct stat st {};
    ASSERT_EQ(stat(dir.File("out.wav").c_str(), &st), 0);
    EXPECT_LT(st.st_blocks * 512, st.st_size + 65536) << c.what;
    EXPECT_GE(FirstAudibleFrame(r), 0) << c.what;
    EXPECT_FALSE(r.summary.nothingPlayable) << c.what;
  }
}

TEST_F(RenderSongTest, ANoteThatNeverEndsStopsFiveSecondsAfterTheLastEvent) {
  TestTrack t;
  t.At(0, {0x90, 60, 100});
  t.At(960, {0xB0, 10, 64});  // last event at 1 s
  const Rendered r = Render(MidiFileBytes(kPpq480, {t}));
  ASSERT_TRUE(r.ok) << r.error;
  EXPECT_EQ(Frames(r), 22050u + kMaxTailFrames);
  EXPECT_EQ(LastAudibleFrame(r), static_cast<long>(Frames(r)) - 1);
}

TEST_F(RenderSongTest, NotesStartWithin32FramesOfTheirTime) {
  // Ticks chosen to fall between block boundaries; at 120 bpm a tick is 22.97 frames.
  for (uint32_t tick : {1u, 333u, 1234u, 4321u}) {
    TestTrack t;
    t.At(tick, {0x90, 60, 100});
    t.At(tick + 100, {0x80, 60, 0});
    const Rendered r = Render(MidiFileBytes(kPpq480, {t}));
    ASSERT_TRUE(r.ok) << r.error;
    const long expected = static_cast<long>(tick * static_cast<double>(kOutputRate) / 960.0 + 0.5);
    const long onset = FirstAudibleFrame(r);
    EXPECT_LT(std::abs(onset - expected), 32) << "tick " << tick << " onset " << onset;
  }
}

TEST_F(RenderSongTest, SustainPedalHoldsAReleasedNoteUntilThePedalLifts) {
  auto song = [](bool pedal) {
    TestTrack t;
    if (pedal) t.At(0, {0xB0, 64, 127});
    t.At(0, {0x90, 60, 100});
    t.At(240, {0x80, 60, 0});             // 0.25 s
    if (pedal) t.At(960, {0xB0, 64, 0});  // 1 s
    t.At(1920, {0xB0, 7, 100});           // 2 s, the last event
    return MidiFileBytes(kPpq480, {t});
  };
  const Rendered plain = Render(song(false));
  const Rendered held = Render(song(true));
  ASSERT_TRUE(plain.ok && held.ok) << plain.error << held.error;
  const long plainEnd = LastAudibleFrame(plain);
  const long heldEnd = LastAudibleFrame(held);
  // The release takes a few hundred frames after the note off or the pedal's lift.
  EXPECT_GE(plainEnd, 5512);
  EXPECT_LT(plainEnd, 5512 + 4410);
  EXPECT_GE(heldEnd, 22050);
  EXPECT_LT(heldEnd, 22050 + 4410);
}

TEST_F(RenderSongTest, SongsWithoutNotesRenderSilenceOfTheirLength) {
  TestTrack marker;
  marker.At(960, {0xFF, 0x06, 0x01, 'x'});
  TestTrack silentNote;  // a note-on of velocity 0 is a note off
  silentNote.At(0, {0x90, 60, 0});
  silentNote.At(480, {0xC0, 5});
  const struct {
    const char* what;
    std::vector<uint8_t> file;
    size_t frames;
  } cases[] = {
      {"a marker at 1 s", MidiFileBytes(kPpq480, {marker}), 22050},
      {"a silent note and a program change", MidiFileBytes(kPpq480, {silentNote}), 11025},
      {"no tracks", MidiFileBytes(kPpq480, {}), 0},
  };
  for (const auto& c : cases) {
    const Rendered r = Render(c.file);
    ASSERT_TRUE(r.ok) << c.what << ": " << r.error;
    EXPECT_EQ(Frames(r), c.frames) << c.what;
    EXPECT_TRUE(std::all_of(r.samples.begin(), r.samples.end(), [](int16_t s) { return s == 0; }))
        << c.what;
    EXPECT_TRUE(r.summary.nothingPlayable) << c.what;
    EXPECT_EQ(r.summary.peak, 0) << c.what;
  }
}

TEST_F(RenderSongTest, TwoRendersOfASongAreIdenticalByteForByte) {
  TestTrack t;
  t.At(0, {0xB0, 64, 127});
  for (uint8_t k : {60, 64, 67})
    t.At(10, {0x90, k, 90});
  t.At(300, {0xE0, 0x00, 0x50});
  t.At(500, {0x99, 36, 120});
  t.At(700, {0xB0, 64, 0});
  for (uint8_t k : {60, 64, 67})
    t.At(800, {0x80, k, 0});
  const std::vector<uint8_t> file = MidiFileBytes(kPpq480, {t});
  RenderOptions echo;
  echo.reverbGain = 0.4f;
  echo.reverbMs = 30;
  ASSERT_TRUE(Render(file, echo).ok);
  const std::string first = dir.Read("out.wav");
  ASSERT_TRUE(Render(file, echo).ok);
  EXPECT_GT(first.size(), 44u + 4 * 11025);
  EXPECT_TRUE(first == dir.Read("out.wav"));
}

TEST_F(RenderSongTest, SummaryReportsPeakClippingAndVoices) {
  TestTrack chord;
  for (uint8_t k : {60, 64, 67})
    chord.At(0, {0x90, k, 100});
  for (uint8_t k : {60, 64, 67})
    chord.At(480, {0x80, k, 0});
  Rendered r = Render(MidiFileBytes(kPpq480, {chord}));
  ASSERT_TRUE(r.ok) << r.error;
  EXPECT_EQ(r.summary.mostVoices, 3);
  int peak = 0;
  for (int16_t s : r.samples)
    peak = std::max(peak, std::abs(static_cast<int>(s)));
  EXPECT_EQ(r.summary.peak, peak);
  EXPECT_GT(peak, 0);

  // Thirty-two loud notes at full channel volume overload the master stage; the count matches
  // the file's full-scale samples.
  TestTrack loud;
  loud.At(0, {0xB0, 7, 127});
  loud.At(0, {0xB0, 11, 127});
  for (uint8_t k = 40; k < 72; ++k)
    loud.At(0, {0x90, k, 127});
  for (uint8_t k = 40; k < 72; ++k)
    loud.At(480, {0x80, k, 0});
  r = Render(MidiFileBytes(kPpq480, {loud}));
  ASSERT_TRUE(r.ok) << r.error;
  const auto fullScale = std::count_if(r.samples.begin(), r.samples.end(),
                                       [](int16_t s) { return s == 32767 || s == -32768; });
  EXPECT_GT(fullScale, 0) << "peak " << r.summary.peak;
  EXPECT_EQ(r.summary.clipped, static_cast<uint64_t>(fullScale));
  EXPECT_EQ(r.summary.mostVoices, 32);
}

TEST_F(RenderSongTest, MixerOptionsApplyWithoutWritingTheUsersSettings) {
  TestTrack t;
  t.At(0, {0x90, 60, 100});
  t.At(480, {0x80, 60, 0});
  const std::vector<uint8_t> file = MidiFileBytes(kPpq480, {t});
  const Rendered full = Render(file);
  ASSERT_TRUE(full.ok) << full.error;

  TempDir config;
  const char* previous = std::getenv("XDG_CONFIG_HOME");
  const std::string saved = previous ? previous : "";
  setenv("XDG_CONFIG_HOME", config.path().c_str(), 1);
  RenderOptions half;
  half.volume = 0.5f;
  const Rendered quieter = Render(file, half);
  if (previous) {
    setenv("XDG_CONFIG_HOME", saved.c_str(), 1);
  } else {
    unsetenv("XDG_CONFIG_HOME");
  }
  ASSERT_TRUE(quieter.ok) << quieter.error;
  EXPECT_NEAR(quieter.summary.peak, full.summary.peak / 2, full.summary.peak / 20 + 1);
  EXPECT_FALSE(std::filesystem::exists(config.File("quavelox/quavsyn.ini")));
  // A later render without the option is back at full volume.
  EXPECT_EQ(Render(file).summary.peak, full.summary.peak);
}

// The render sets the mixer's fields only: nothing lands in the host's settings directory, and
// the directory is still the host's afterwards (a setter called later writes there).
TEST_F(RenderSongTest, RenderWritesNoSettingsAndKeepsTheHostsSettingsDirectory) {
  TestTrack t;
  t.At(0, {0x90, 60, 100});
  t.At(480, {0x80, 60, 0});
  TempDir settings;
  ScopedSettingsDirectory scope(settings.path());
  RenderOptions o;
  o.volume = 0.25f;
  o.reverbGain = 0.5f;
  o.reverbMs = 40;
  const float volume = GetVolume(), gain = GetReverbGain();
  const int32_t time = GetReverbTime();
  const Rendered r = Render(MidiFileBytes(kPpq480, {t}), o);
  ASSERT_TRUE(r.ok) << r.error;
  EXPECT_TRUE(std::filesystem::is_empty(settings.path()));
  // The render's engine is its own: the exported engine's settings are as they were.
  EXPECT_FLOAT_EQ(GetVolume(), volume);
  EXPECT_FLOAT_EQ(GetReverbGain(), gain);
  EXPECT_EQ(GetReverbTime(), time);
  SetVolume(0.75f);
  EXPECT_TRUE(std::filesystem::exists(settings.File("quavsyn.ini")));
}

TEST_F(RenderSongTest, AMissingBankGetsTheEnginesMessageInOneLineAndNothingOnStderr) {
  TestTrack t;
  t.At(0, {0x90, 60, 100});
  dir.Write("song.mid", MidiFileBytes(kPpq480, {t}));
  std::filesystem::create_directory(dir.File("emptybank"));
  RenderOptions o;
  o.song = dir.File("song.mid");
  o.output = dir.File("out.wav");
  o.bankDirectory = dir.File("emptybank");
  RenderSummary summary;
  std::string error;
  testing::internal::CaptureStderr();
  const bool ok = RenderSong(o, &summary, &error);
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_FALSE(ok);
  // The engine's message, then where the tool looked.
  EXPECT_EQ(error, o.bankDirectory +
                       ": the sound bank could not be loaded (Table File Open Error); looked in " +
                       o.bankDirectory + ": no DLSTable.DAT and no DLSWave.dat");
  EXPECT_EQ(err, "");
  EXPECT_FALSE(std::filesystem::exists(o.output));
}

// The schedule is read from the merged stream as the song plays: millions of events cost the
// render no memory of its own.
TEST_F(RenderSongTest, AHugeSongIsPlayedWithoutACopyOfItsEvents) {
#if defined(QUAVELOX_NEW_IS_THE_SANITIZERS)
  GTEST_SKIP() << "operator new belongs to the sanitizer here";
#endif
  TestTrack notes;
  notes.At(0, {0x90, 60, 100});
  constexpr int kEvents = 1000000;
  for (int i = 1; i < kEvents; ++i)  // running status at the first tick
    notes.data.insert(notes.data.end(), {0x00, static_cast<uint8_t>(0x30 + i % 32),
                                         static_cast<uint8_t>(i % 2 ? 0 : 100)});
  const std::vector<uint8_t> song = MidiFileBytes(kPpq480, {notes});
  allocatedBytes = peakAllocatedBytes = 0;
  countingAllocations = true;
  const Rendered r = Render(song);
  countingAllocations = false;
  ASSERT_TRUE(r.ok) << r.error;
  // Reading the WAV back takes its frames; everything else is a small fixed set of buffers.
  const long wavBytes = static_cast<long>(r.samples.size() * sizeof(int16_t));
  EXPECT_LT(peakAllocatedBytes.load() - wavBytes, 1L << 20)
      << "the render's own allocations grow with the song's " << kEvents << " events";
}

TEST_F(RenderSongTest, AnInterruptedRenderLeavesTheOldFileAndNoPartialOne) {
  TestTrack t;
  t.At(0, {0x90, 60, 100});
  t.At(4800, {0x80, 60, 0});
  dir.Write("song.mid", MidiFileBytes(kPpq480, {t}));
  dir.Write("out.wav", std::string("an earlier render"));
  RenderOptions o;
  o.song = dir.File("song.mid");
  o.output = dir.File("out.wav");
  o.bankDirectory = dir.File("bank");
  volatile std::sig_atomic_t stop = 1;
  o.stop = &stop;
  RenderSummary summary;
  std::string error;
  EXPECT_FALSE(RenderSong(o, &summary, &error));
  EXPECT_TRUE(summary.interrupted);
  EXPECT_NE(error.find("interrupted"), std::string::npos) << error;
  EXPECT_EQ(dir.Read("out.wav"), "an earlier render");
  EXPECT_FALSE(std::filesystem::exists(o.output + ".partial"));

  stop = 0;
  ASSERT_TRUE(RenderSong(o, &summary, &error)) << error;
  EXPECT_FALSE(summary.interrupted);
  EXPECT_NE(dir.Read("out.wav"), "an earlier render");
  EXPECT_FALSE(std::filesystem::exists(o.output + ".partial"));
}

}  // namespace
