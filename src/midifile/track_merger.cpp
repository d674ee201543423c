// The track merger. Rather than visiting every tick from 0 to the song's end, it jumps to the
// next tick at which some track has an event due, taking due tracks in index order; the bytes
// are those of a tick-by-tick pass over all tracks.
#include "midifile/track_merger.h"

#include <cstdint>

#include "midifile/merged_stream.h"
#include "midifile/track_cursor.h"
#include "midifile/variable_length.h"

namespace {

struct MergeState {
  uint8_t* out;
  uint32_t fill;
  uint32_t limit;       // capacity minus the byte kept for the terminator
  uint32_t eventStart;  // fill before the event being written
  bool full;            // an event did not fit; the merge stops
  uint32_t currentTick;
  uint32_t lastEventTime;
};

inline void AppendStreamByte(MergeState& m, uint8_t b) {
  if (m.fill < m.limit) {
    m.out[m.fill++] = b;
  } else {
    m.full = true;
  }
}

void WriteVarLen(MergeState& m, uint32_t value) {
  uint8_t bytes[kMaxVarLenBytes];
  int count = EncodeVarLen(value, bytes);
  for (int i = 0; i < count; ++i)
    AppendStreamByte(m, bytes[i]);
}

void BeginEvent(MergeState& m) {
  m.eventStart = m.fill;
  WriteVarLen(m, m.currentTick - m.lastEventTime);
}

// An event cut off by the capacity is taken back whole, so the stream stays well formed.
void EndEvent(MergeState& m) {
  if (m.full) {
    m.fill = m.eventStart;
    return;
  }
  m.lastEventTime = m.currentTick;
}

// Meta (0xFF) and escape (0xF7) events: a length, then that many bytes, each read and written
// at once. End of track ends the track and writes nothing.
void CopyMetaEvent(MergeState& m, TrackCursor& track, uint8_t status) {
  uint8_t type = 0;
  if (status == 0xFF) {
    type = ReadTrackByte(track);
  }
  uint32_t length = ReadVarLen(track);
  if (status == 0xFF && type == 0x2F) {
    track.ended = true;
    return;
  }
  BeginEvent(m);
  AppendStreamByte(m, status);
  if (status == 0xFF) AppendStreamByte(m, type);
  WriteVarLen(m, length);
  // The length may run far past the track; the capacity ends the copy first.
  for (uint32_t i = 0; i < length && !m.full; ++i)
    AppendStreamByte(m, ReadTrackByte(track));
  EndEvent(m);
}

// System exclusive: every byte after 0xF0 up to and including the first 0xF7, or up to the
// single zero byte of the read that ran past the track's end.
void CopySysExEvent(MergeState& m, TrackCursor& track) {
  BeginEvent(m);
  AppendStreamByte(m, 0xF0);
  while (!m.full) {
    uint8_t b = ReadTrackByte(track);
    AppendStreamByte(m, b);
    if (b == 0xF7 || track.ended) break;
  }
  EndEvent(m);
}

void WriteEvent(MergeState& m, TrackCursor& track, uint8_t status) {
  if (status < 0x80) return;  // a data byte with no running status yet
  if (status < 0xF0) {
    bool twoDataBytes = status < 0xC0 || status >= 0xE0;
    uint8_t first = ReadTrackByte(track);
    uint8_t second = twoDataBytes ? ReadTrackByte(track) : 0;
    BeginEvent(m);
    AppendStreamByte(m, status);
    AppendStreamByte(m, first);
    if (twoDataBytes) AppendStreamByte(m, second);
    EndEvent(m);
  } else if (status == 0xF0) {
    CopySysExEvent(m, track);
  } else if (status == 0xFF || status == 0xF7) {
    CopyMetaEvent(m, track, status);
  }
  // 0xF1-0xF6 and 0xF8-0xFE carry nothing and write nothing.
}

// True for a running status under which an event reads no byte and writes nothing.
bool StatusWritesNothing(uint8_t status) {
  return status < 0x80 || (status > 0xF0 && status != 0xF7 && status != 0xFF);
}

// Runs one track from the current tick until it ends or its next event is not yet due.
void RunTrack(MergeState& m, TrackCursor& track) {
  while (!track.ended && !m.full) {
    // Only zeros are left and they can write nothing: each would be read as a zero delta and
    // a silent event, so the track would end with nothing more written. End it now rather than
    // walk claimed bytes that may run to 4 GiB.
    if (track.readPos >= track.heldLength && StatusWritesNothing(track.runningStatus)) {
      track.ended = true;
      break;
    }
    if (!track.waiting) track.nextEventTime += ReadVarLen(track);
    if (track.nextEventTime > m.currentTick) {
      track.waiting = true;
      break;
    }
    track.waiting = false;
    uint8_t b = ReadTrackByte(track);
    uint8_t status;
    if (b >= 0x80) {
      status = b;
      track.runningStatus = b;
    } else {
      // Running status: the byte is read again as the event's first data byte.
      status = track.runningStatus;
      --track.readPos;
    }
    WriteEvent(m, track, status);
  }
}

// Waiting tracks ordered by (next event's tick, track index): the tick in the high bits, the
// index in the low 8, so one integer comparison gives the merge order.
struct DueQueue {
  uint64_t keys[kMaxTracks];
  int count;
};

uint64_t DueKey(uint32_t tick, int trackIndex) {
  return (uint64_t{tick} << 8) | static_cast<uint64_t>(trackIndex);
}

void PushDue(DueQueue& q, uint64_t key) {
  int i = q.count++;
  while (i > 0) {
    int parent = (i - 1) / 2;
    if (q.keys[parent] <= key) break;
    q.keys[i] = q.keys[parent];
    i = parent;
  }
  q.keys[i] = key;
}

uint64_t PopDue(DueQueue& q) {
  uint64_t top = q.keys[0];
  uint64_t last = q.keys[--q.count];
  int i = 0;
  for (;;) {
    int child = 2 * i + 1;
    if (child >= q.count) break;
    if (child + 1 < q.count && q.keys[child + 1] < q.keys[child]) ++child;
    if (last <= q.keys[child]) break;
    q.keys[i] = q.keys[child];
    i = child;
  }
  if (q.count > 0) q.keys[i] = last;
  return top;
}

}  // namespace

void MergeTracks(int trackCount) {
  MergeState m{};
  m.out = mergedStream.streamData;
  m.limit = mergedStream.streamCapacity - 1;

  DueQueue queue;
  queue.count = 0;
  for (int t = 0; t < trackCount; ++t) {
    if (!trackCursors[t].ended) PushDue(queue, DueKey(0, t));
  }
  // A track's next event always lies after the tick it was left at, so ticks only grow, and
  // the ticks no track is due at would change nothing.
  while (queue.count > 0 && !m.full) {
    uint64_t key = PopDue(queue);
    int t = static_cast<int>(key & 0xFF);
    m.currentTick = static_cast<uint32_t>(key >> 8);
    TrackCursor& track = trackCursors[t];
    RunTrack(m, track);
    if (!track.ended) PushDue(queue, DueKey(track.nextEventTime, t));
  }

  m.out[m.fill++] = 0;
  mergedStream.streamFill = m.fill;
}
