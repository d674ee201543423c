// Embedded engines (include/quavelox_engine.h): what one renders beside the exported engine, on
// other threads, and however its frames are asked for; and how an open fails.
#include "quavelox_engine.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "engine/exported_engine.h"
#include "host/offline_engine.h"
#include "platform/files.h"
#include "platform/virtual.h"
#include "quavelox.h"
#include "support/fixture_bank.h"
#include "support/settings_sandbox.h"
#include "support/temp_dir.h"
#include "units.h"

namespace {

struct Event {
  uint64_t frame;
  uint32_t message;
};
using Song = std::vector<Event>;
using Samples = std::vector<int16_t>;

constexpr uint32_t kSongFrames = 3 * kOutputRate;

uint32_t Word(uint8_t status, uint8_t data1, uint8_t data2 = 0) {
  return status | uint32_t{data1} << 8 | uint32_t{data2} << 16;
}

// A looped sine with attack, decay, release and both kinds of modulation (program 0), the
// same without them (program 1), and a one-shot drum: every path whose result depends on where
// a render call starts and ends.
FixtureBank SongBank() {
  constexpr int kLoop = 501;
  constexpr double kPi = 3.14159265358979323846;
  std::vector<int16_t> wave;
  for (int i = 0; i <= kLoop; ++i) {
    wave.push_back(static_cast<int16_t>(std::lround(12000 * std::sin(2 * kPi * 10 * i / kLoop))));
  }
  FixtureBank bank;
  const uint32_t start = bank.AddSamples(wave);
  Region pad = LoopedRegion(start, 0, kLoop - 1, 69);
  pad.attackTicks = 40;
  pad.attackStep = 400.0f;
  pad.decayTicks = 200;
  pad.decayStep = -0.05f;
  pad.releaseStep = -0.4f;
  pad.lfoFlags = 3;
  pad.lfoInterval = 3;
  pad.lfoDelay = 5;
  pad.lfoDepthStep = 4;
  pad.lfoPitchStep = 6;
  bank.AddProgram(0, {pad});
  bank.AddProgram(1, {LoopedRegion(start, 0, kLoop - 1, 60)});
  bank.AddDrum(36, OneShotRegion(start, 300, 36));
  return bank;
}

// Notes, controllers, bends and program changes on four channels at random frames; on block
// boundaries when `onBoundaries`, as the exported engine's offline host sends them.
Song RandomSong(uint32_t seed, bool onBoundaries) {
  std::mt19937 random(seed);
  Song song;
  uint64_t frame = 0;
  for (;;) {
    frame += random() % 1500;
    if (onBoundaries) frame = frame / kEnvelopeTickFrames * kEnvelopeTickFrames;
    if (frame >= kSongFrames - kOutputRate) break;  // a second for the tails
    const uint8_t channel = std::array<uint8_t, 4>{0, 1, 2, 9}[random() % 4];
    const auto key = static_cast<uint8_t>(channel == 9 ? 36 : 48 + random() % 30);
    const auto value = static_cast<uint8_t>(random() % 128);
    switch (random() % 8) {
      case 0:
      case 1:
      case 2:
        song.push_back({frame, Word(0x90 | channel, key, static_cast<uint8_t>(value | 1))});
        break;
      case 3:
      case 4:
        song.push_back({frame, Word(0x80 | channel, key)});
        break;
      case 5:
        song.push_back({frame, Word(0xB0 | channel,
                                    std::array<uint8_t, 4>{7, 10, 11, 64}[random() % 4], value)});
        break;
      case 6:
        song.push_back({frame, Word(0xE0 | channel, 0, value)});
        break;
      default:
        song.push_back({frame, Word(0xC0 | channel, static_cast<uint8_t>(random() % 2))});
        break;
    }
  }
  return song;
}

class EmbeddedEngineTest : public ::testing::Test {
 protected:
  void SetUp() override { SongBank().WriteTo(bank_.path()); }

  quavelox_engine* Open() {
    char error[256];
    quavelox_engine* engine = quavelox_engine_open(bank_.path().c_str(), error, sizeof error);
    EXPECT_NE(engine, nullptr) << error;
    if (engine) {
      quavelox_engine_set_reverb_gain(engine, 0.4f);
      quavelox_engine_set_reverb_time(engine, 30);
    }
    return engine;
  }

  // The song on an engine of its own: each stretch between events asked for as `split` cuts it.
  template <class Split>
  Samples Render(const Song& song, Split split) {
    Samples out(2 * size_t{kSongFrames});
    quavelox_engine* engine = Open();
    if (!engine) return out;
    uint64_t done = 0;
    auto renderTo = [&](uint64_t frame) {
      for (uint32_t piece : split(static_cast<uint32_t>(frame - done))) {
        quavelox_engine_render(engine, out.data() + 2 * done, piece);
        done += piece;
      }
    };
    for (const Event& e : song) {
      renderTo(e.frame);
      quavelox_engine_message(engine, e.message);
    }
    renderTo(kSongFrames);
    quavelox_engine_close(engine);
    return out;
  }

  static std::vector<uint32_t> Whole(uint32_t frames) { return {frames}; }

  TempDir bank_;
};

// The first sample index at which two renders differ, or -1.
long FirstDifference(const Samples& a, const Samples& b) {
  for (size_t i = 0; i < std::min(a.size(), b.size()); ++i) {
    if (a[i] != b[i]) return static_cast<long>(i);
  }
  return a.size() == b.size() ? -1 : static_cast<long>(std::min(a.size(), b.size()));
}

TEST_F(EmbeddedEngineTest, RendersASongAsTheExportedEngineDoesOnTheVirtualDevice) {
  const Song song = RandomSong(7, true);
  Samples played(2 * size_t{kRingFrames + kSongFrames});
  {
    OfflineEngine exported;
    std::string error;
    ASSERT_TRUE(exported.LoadBank(bank_.path(), &error)) << error;
    StoreReverbGain(ExportedSettings(), 0.4f);
    StoreReverbTime(ExportedSettings(), 30);
    exported.Start();
    // As the tool's render: blocks of whole ticks up to 2176 frames or the next event.
    size_t next = 0;
    const uint64_t end = kRingFrames + kSongFrames;
    while (exported.framesPlayed() < end) {
      const uint64_t now = exported.framesPlayed();
      while (next < song.size() && song[next].frame <= now)
        MidiMessage(song[next++].message);
      uint64_t target = std::min<uint64_t>(now + 2176, end);
      if (next < song.size()) target = std::min(target, song[next].frame);
      exported.Play(static_cast<uint32_t>(target - now), played.data() + 2 * now);
    }
    StoreReverbGain(ExportedSettings(), 0.0f);
    StoreReverbTime(ExportedSettings(), 0);
  }
  // What the device plays trails the ticks by one lap of the ring.
  const Samples exported(played.begin() + 2 * kRingFrames, played.end());
  const Samples embedded = Render(song, Whole);
  EXPECT_EQ(FirstDifference(embedded, exported), -1);
  EXPECT_NE(std::count(embedded.begin(), embedded.end(), 0), static_cast<long>(embedded.size()))
      << "the song was silent";
}

TEST_F(EmbeddedEngineTest, HowTheFramesAreSplitIntoCallsChangesNoSample) {
  // Events at any frame, so most fall inside a block and inside a render call's chunk.
  const Song song = RandomSong(11, false);
  const Samples whole = Render(song, Whole);
  struct Case {
    const char* name;
    uint32_t seed;
    uint32_t largest;  // the longest call
  };
  for (const Case& c : {Case{"calls of 0-40 frames", 1, 40}, Case{"calls of 0-700 frames", 2, 700},
                        Case{"calls of 0-5000 frames", 3, 5000}}) {
    std::mt19937 random(c.seed);
    const Samples split = Render(song, [&](uint32_t frames) {
      std::vector<uint32_t> pieces;
      while (frames > 0) {
        const uint32_t piece = std::min<uint32_t>(frames, random() % (c.largest + 1));
        pieces.push_back(piece);  // a call of 0 frames among them
        frames -= piece;
      }
      return pieces;
    });
    EXPECT_EQ(FirstDifference(split, whole), -1) << c.name;
  }
}

TEST_F(EmbeddedEngineTest, SettingsTakeEffectAtTheNextBlockHoweverTheCallsFall) {
  // The same setter at frame 1000, reached in one call or in two around a chunk's end.
  auto render = [&](std::vector<uint32_t> calls) {
    Samples out(2 * 6000);
    quavelox_engine* engine = Open();
    if (!engine) return out;
    quavelox_engine_message(engine, Word(0x90, 69, 100));
    uint32_t done = 0;
    for (uint32_t frames : calls) {
      quavelox_engine_render(engine, out.data() + 2 * done, frames);
      done += frames;
      if (done == 1000) {
        quavelox_engine_set_volume(engine, 0.25f);
        quavelox_engine_mute_reverb(engine, 1);
      }
    }
    quavelox_engine_close(engine);
    return out;
  };
  const Samples reference = render({1000, 5000});
  EXPECT_EQ(FirstDifference(render({999, 1, 5000}), reference), -1);
  EXPECT_EQ(FirstDifference(render({1, 999, 2176, 1, 2823}), reference), -1);
  // Frames up to the boundary after 1000 (1024) still play at full volume.
  Samples unchanged(2 * 6000);
  {
    quavelox_engine* engine = Open();
    ASSERT_NE(engine, nullptr);
    quavelox_engine_message(engine, Word(0x90, 69, 100));
    quavelox_engine_render(engine, unchanged.data(), 6000);
    quavelox_engine_close(engine);
  }
  EXPECT_EQ(FirstDifference(reference, unchanged), 2 * 1024);
}

TEST_F(EmbeddedEngineTest, EightEnginesOnEightThreadsRenderWhatEachRendersAlone) {
  constexpr int kEngines = 8;
  std::vector<Song> songs;
  std::vector<Samples> alone;
  for (int i = 0; i < kEngines; ++i) {
    songs.push_back(RandomSong(100 + i, i % 2 == 0));
    alone.push_back(Render(songs.back(), Whole));
  }
  std::vector<Samples> together(kEngines);
  std::vector<std::thread> threads;
  for (int i = 0; i < kEngines; ++i) {
    threads.emplace_back([&, i] {
      std::mt19937 random(i);
      together[i] = Render(songs[i], [&](uint32_t frames) {
        std::vector<uint32_t> pieces;
        while (frames > 0) {
          const uint32_t piece = std::min<uint32_t>(frames, 1 + random() % 3000);
          pieces.push_back(piece);
          frames -= piece;
        }
        return pieces;
      });
    });
  }
  for (std::thread& t : threads)
    t.join();
  for (int i = 0; i < kEngines; ++i) {
    EXPECT_EQ(FirstDifference(together[i], alone[i]), -1) << "song " << i;
  }
}

TEST_F(EmbeddedEngineTest, SettersWriteNoSettingsFile) {
  TempDir settings;
  ScopedSettingsDirectory scope(settings.path());
  quavelox_engine* engine = Open();
  ASSERT_NE(engine, nullptr);
  quavelox_engine_set_volume(engine, 0.5f);
  quavelox_engine_set_reverb_gain(engine, 0.5f);
  quavelox_engine_set_reverb_time(engine, 40);
  quavelox_engine_mute_volume(engine, 1);
  quavelox_engine_mute_reverb(engine, 1);
  quavelox_engine_close(engine);
  EXPECT_FALSE(FileSizeOf(settings.File("quavsyn.ini").c_str(), nullptr));
  SetVolume(1.0f);  // the exported setter records here, so the check sees a file when there is one
  EXPECT_TRUE(FileSizeOf(settings.File("quavsyn.ini").c_str(), nullptr));
}

TEST(EmbeddedEngineOpen, ABadBankGivesNullAndOneLineWithNothingOnStderr) {
  FixtureBank good = SongBank();
  const std::vector<uint8_t> table = good.TableBytes();
  struct Case {
    const char* name;
    void (*make)(const TempDir& dir, const FixtureBank& bank, const std::vector<uint8_t>& table);
    const char* says;  // part of the reason
  };
  const Case cases[] = {
      {"no such directory", nullptr, "no such bank directory"},
      {"an empty directory", [](const TempDir&, const FixtureBank&, const std::vector<uint8_t>&) {},
       "Table File Open Error"},
      {"no sample file",
       [](const TempDir& dir, const FixtureBank&, const std::vector<uint8_t>& t) {
         dir.Write("DLSTable.DAT", std::vector<unsigned char>(t.begin(), t.end()));
       },
       "WAVE Data File Open Error"},
      {"a table cut short",
       [](const TempDir& dir, const FixtureBank& bank, const std::vector<uint8_t>& t) {
         bank.WriteTo(dir.path());
         dir.Write("DLSTable.DAT", std::vector<unsigned char>(t.begin(), t.begin() + 600));
       },
       "Read"},
  };
  for (const Case& c : cases) {
    TempDir dir;
    const std::string path = c.make ? dir.path() : dir.File("missing");
    if (c.make) c.make(dir, good, table);
    char error[256];
    std::memset(error, 'x', sizeof error);
    testing::internal::CaptureStderr();
    quavelox_engine* engine = quavelox_engine_open(path.c_str(), error, sizeof error);
    const std::string stderrText = testing::internal::GetCapturedStderr();
    EXPECT_EQ(engine, nullptr) << c.name;
    quavelox_engine_close(engine);
    const std::string reason = error;
    EXPECT_NE(reason.find(c.says), std::string::npos) << c.name << ": " << reason;
    EXPECT_EQ(reason.find('\n'), std::string::npos) << c.name << ": " << reason;
    EXPECT_EQ(stderrText, "") << c.name;
  }
  // The reason is cut to the buffer, and no buffer at all is allowed.
  char small[8];
  EXPECT_EQ(quavelox_engine_open("/no/such/bank", small, sizeof small), nullptr);
  EXPECT_EQ(std::strlen(small), sizeof small - 1);
  EXPECT_EQ(quavelox_engine_open("/no/such/bank", nullptr, 0), nullptr);
}

}  // namespace
