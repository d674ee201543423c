// Host calls from several threads at once: the calls that allocate and release blocks
// (ReadMidiFile, LoadDls, UnloadDls) and the start and stop that rewind the cursor onto the
// merged stream take turns, so none uses or frees what another is replacing. Run under the
// sanitizers, a missing turn shows as a use after free, a double free or a data race.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "engine/engine_state.h"
#include "engine/exported_engine.h"
#include "engine_test_env.h"
#include "midifile/playback_cursor.h"
#include "quavelox.h"

namespace {

// A format-1 file with one track: a program change and `notes` note-ons a tick apart.
std::vector<uint8_t> SongBytes(int notes) {
  std::vector<uint8_t> track = {0x00, 0xC0, 0x05};
  for (int n = 0; n < notes; ++n) {
    for (uint8_t b :
         {uint8_t{0x01}, uint8_t{0x90}, static_cast<uint8_t>(40 + n % 40), uint8_t{0x40}})
      track.push_back(b);
  }
  for (uint8_t b : {0x00, 0xFF, 0x2F, 0x00})
    track.push_back(b);
  std::vector<uint8_t> file = {'M', 'T', 'h', 'd', 0,  0,   0,   6,   0,
                               1,   0,   1,   0,   96, 'M', 'T', 'r', 'k'};
  const auto length = static_cast<uint32_t>(track.size());
  for (int shift = 24; shift >= 0; shift -= 8)
    file.push_back(static_cast<uint8_t>(length >> shift));
  for (uint8_t b : track)
    file.push_back(b);
  return file;
}

TEST_F(EngineTest, ReadMidiFileTakesTurnsWithTheOtherHostCalls) {
  dir_.Write("short.mid", SongBytes(3));
  dir_.Write("long.mid", SongBytes(400));
  ASSERT_TRUE(Load(SineBank()));
  const std::string shortSong = dir_.File("short.mid"), longSong = dir_.File("long.mid");
  constexpr int kRounds = 150;
  std::atomic<int> readFailures{0};
  auto reader = [&](const std::string& path) {
    for (int i = 0; i < kRounds; ++i)
      readFailures += ReadMidiFile(path.c_str()) != 1;
  };
  std::thread first(reader, shortSong), second(reader, longSong);
  std::thread banks([&] {
    for (int i = 0; i < kRounds / 3; ++i) {
      UnloadDls();
      LoadDls();
    }
  });
  std::thread output([&] {
    for (int i = 0; i < kRounds / 3; ++i) {
      StartMidi();
      StopMidi();
    }
  });
  first.join();
  second.join();
  banks.join();
  output.join();
  EXPECT_EQ(readFailures.load(), 0);

  // What is left is one whole stream of one of the two files, which the cursor takes.
  ASSERT_EQ(ReadMidiFile(longSong.c_str()), 1);
  StartMidi();
  EXPECT_EQ(ExportedEngine().tick.cursor.streamStart, ExportedBlocks().stream.streamData);
  EXPECT_EQ(ExportedEngine().tick.cursor.streamLength, ExportedBlocks().stream.streamFill);
  EXPECT_EQ(ExportedBlocks().stream.streamData[ExportedBlocks().stream.streamFill - 1], 0);
  StopMidi();
}

}  // namespace
