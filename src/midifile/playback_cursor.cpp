// Rewind and stamp of the playback cursor.
#include "midifile/playback_cursor.h"

#include "platform/clock.h"

PlaybackCursor playbackCursor{nullptr, 0, 0, {0}, {0}};

void RewindPlaybackCursor(const MergedStream& stream) {
  playbackCursor.streamStart = stream.streamData;
  playbackCursor.streamLength = stream.streamFill;
  playbackCursor.streamPos = 0;
  playbackCursor.elapsedMs.store(0, std::memory_order_relaxed);
  playbackCursor.startTime.store(MillisecondClock(), std::memory_order_relaxed);
}

void StampPlaybackCursor() {
  uint32_t now = MillisecondClock();
  // Unsigned subtraction keeps the elapsed time right across the clock's wrap.
  playbackCursor.elapsedMs.store(now - playbackCursor.startTime.load(std::memory_order_relaxed),
                                 std::memory_order_relaxed);
}
