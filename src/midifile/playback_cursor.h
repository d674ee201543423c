// The playback cursor: a snapshot of the merged stream taken when output starts, and the time
// since then as of the last tick. Nothing in the engine reads the stream through it.
#pragma once

#include <atomic>
#include <cstdint>

#include "midifile/merged_stream.h"

struct PlaybackCursor {
  const uint8_t* streamStart = nullptr;  // the stream's first byte at the last rewind
  uint32_t streamLength = 0;             // the stream's fill at the last rewind
  uint32_t streamPos = 0;                // 0 at the rewind; never moved by the engine
  // Stamped by the timer thread while the host may read them, hence atomic.
  std::atomic<uint32_t> elapsedMs{0};  // milliseconds since the last rewind, as of the last tick
  std::atomic<uint32_t> startTime{0};  // the engine's clock at the last rewind
};

// Points the cursor at `stream` (the engine's current one) and restarts its time at `now` (the
// engine's clock). Host thread, while the tick timer is not running (StartMidi, both fresh and on
// resume).
void RewindPlaybackCursor(PlaybackCursor& cursor, const MergedStream& stream, uint32_t now);

// elapsedMs = now - startTime, modulo 2^32. The first step of every tick (timer thread).
void StampPlaybackCursor(PlaybackCursor& cursor, uint32_t now);
