// The reader's 255 track slots and the byte reads of one track. Past a track's data every
// read yields 0; data a chunk claims beyond the end of its file is not held in memory but
// reads as zeros all the same.
#pragma once

#include <cstdint>

#include "platform/services.h"

constexpr int kMaxTracks = 255;

struct TrackCursor {
  uint8_t* trackData;      // heldLength bytes read from the file; nullptr when none are held
  uint32_t trackLength;    // the chunk's length field
  uint32_t heldLength;     // <= trackLength; bytes from heldLength to trackLength read as 0
  uint32_t readPos;        // next byte to read; never past trackLength
  bool ended;              // end-of-track read, a read ran past the data, or length 0
  bool waiting;            // the next event's delta is in nextEventTime, not yet due
  uint32_t nextEventTime;  // sum of the deltas read so far (wraps)
  uint8_t runningStatus;   // last status byte read; 0 for none yet
};

// An engine's track slots (engine/engine_state.h): slots 0 up to the track count minus one
// belong to the last file that got past its header.
struct TrackSlots {
  TrackCursor tracks[kMaxTracks];
};

// Releases every slot's block through `services` and empties the slots.
void ReleaseTrackBlocks(const PlatformServices& services, TrackSlots& slots);

inline uint8_t ReadTrackByte(TrackCursor& track) {
  if (track.readPos < track.heldLength) return track.trackData[track.readPos++];
  if (track.readPos < track.trackLength) {
    ++track.readPos;
    return 0;
  }
  track.ended = true;
  return 0;
}

// Any number of bytes; the value keeps its low 32 bits. A read past the end yields 0 and so
// finishes the quantity.
inline uint32_t ReadVarLen(TrackCursor& track) {
  uint32_t value = 0;
  uint8_t b;
  do {
    b = ReadTrackByte(track);
    value = (value << 7) + (b & 0x7Fu);
  } while (b & 0x80);
  return value;
}
