// The track slots, which keep their blocks until the next file replaces them.
#include "midifile/track_cursor.h"

#include "platform/memory.h"

TrackCursor trackCursors[kMaxTracks];

void ReleaseTrackBlocks() {
  for (TrackCursor& track : trackCursors) {
    ReleaseBlock(track.trackData);
    track = TrackCursor{};
  }
}
