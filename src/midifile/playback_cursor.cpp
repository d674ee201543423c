// Rewind and stamp of the playback cursor.
#include "midifile/playback_cursor.h"

void RewindPlaybackCursor(PlaybackCursor& cursor, const MergedStream& stream, uint32_t now) {
  cursor.streamStart = stream.streamData;
  cursor.streamLength = stream.streamFill;
  cursor.streamPos = 0;
  cursor.elapsedMs.store(0, std::memory_order_relaxed);
  cursor.startTime.store(now, std::memory_order_relaxed);
}

void StampPlaybackCursor(PlaybackCursor& cursor, uint32_t now) {
  // Unsigned subtraction keeps the elapsed time right across the clock's wrap.
  cursor.elapsedMs.store(now - cursor.startTime.load(std::memory_order_relaxed),
                         std::memory_order_relaxed);
}
