// The tick stamps the cursor on the timer thread while the host reads its elapsed time.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "engine/exported_engine.h"
#include "midifile/playback_cursor.h"
#include "platform/clock.h"
#include "platform/virtual.h"

namespace {

// Polls elapsedMs while another thread moves the virtual clock and stamps the engine's cursor; no
// value may be lower than the one before. The rewind precedes the thread, so stamps count from
// 500.
TEST(PlaybackCursorConcurrency, HostReadsElapsedTimeWhileTicksStamp) {
  SetVirtualClock(500);
  RewindPlaybackCursor(ExportedEngine().tick.cursor, MergedStream{}, ExportedNow());
  std::atomic<bool> stop{false};
  std::thread timer([&] {
    for (uint32_t ms = 501;; ++ms) {
      SetVirtualClock(ms);
      StampPlaybackCursor(ExportedEngine().tick.cursor, ExportedNow());
      // Tested after the stamp, so at least one lands (501 - 500 = 1).
      if (stop.load()) break;
    }
  });
  uint32_t last = 0;
  for (int i = 0; i < 20000; ++i) {
    uint32_t now = ExportedEngine().tick.cursor.elapsedMs.load();
    EXPECT_GE(now, last);
    last = now;
  }
  stop.store(true);
  timer.join();
  EXPECT_GT(ExportedEngine().tick.cursor.elapsedMs.load(), 0u);
  ClearVirtualClock();
}

}  // namespace
