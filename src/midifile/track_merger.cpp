// The track merger. A pass over the tracks at every tick from 0 to the song's end would cost
// ticks times tracks, hours for a file with one event at tick 2^28. A track left waiting is due
// only at its next event's tick, and a pass at a tick no track is due at changes nothing, so
// the tracks wait in order of the tick they are next due at, then of index: the merge takes
// the first, runs it through that tick and puts it back, which writes the same bytes as passes
// over every tick in index order, for work that grows with the events (times the logarithm of
// the tracks), not with events times tracks.
#include "midifile/track_merger.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "midifile/track_cursor.h"
#include "midifile/variable_length.h"

namespace {

struct MergeState {
  uint8_t* out;
  uint32_t fill;
  uint32_t limit;  // capacity minus the byte kept for the terminator
  bool full;       // an event did not fit whole; the merge stops
  uint32_t currentTick;
  uint32_t lastEventTime;
};

// Delta, status, meta type and length in shortest form.
constexpr int kMaxEventHead = kMaxVarLenBytes + 2 + kMaxVarLenBytes;

// Events are written whole or not at all, so a stream cut off by its capacity stays well
// formed: false, and the merge is full, when `count` more bytes would not fit.
bool Reserve(MergeState& m, uint64_t count) {
  if (count <= m.limit - m.fill) return true;
  m.full = true;
  return false;
}

// The event's delta: the ticks since the event written before it.
int BeginHead(const MergeState& m, uint8_t* head) {
  return EncodeVarLen(m.currentTick - m.lastEventTime, head);
}

// An event head is a few bytes: a plain loop beats a call to memcpy.
void PutBytes(MergeState& m, const uint8_t* bytes, int count) {
  uint8_t* to = m.out + m.fill;
  for (int i = 0; i < count; ++i)
    to[i] = bytes[i];
  m.fill += static_cast<uint32_t>(count);
}

// `count` bytes as ReadTrackByte would give them one by one: the held data, then the zeros
// the chunk claims beyond it, then zeros past the end, which end the track.
void CopyTrackBytes(TrackCursor& track, uint8_t* out, uint32_t count) {
  uint32_t held = track.readPos < track.heldLength ? track.heldLength - track.readPos : 0;
  if (held > count) held = count;
  if (held > 0) std::memcpy(out, track.trackData + track.readPos, held);
  track.readPos += held;
  out += held;
  count -= held;
  uint32_t claimed = track.trackLength - track.readPos;
  if (claimed > count) claimed = count;
  track.readPos += claimed;
  std::memset(out, 0, count);
  if (count > claimed) track.ended = true;
}

void WriteChannelEvent(MergeState& m, TrackCursor& track, uint8_t status) {
  bool twoDataBytes = status < 0xC0 || status >= 0xE0;
  uint8_t first = ReadTrackByte(track);
  uint8_t second = twoDataBytes ? ReadTrackByte(track) : 0;
  uint8_t head[kMaxEventHead];
  int n = BeginHead(m, head);
  head[n++] = status;
  head[n++] = first;
  if (twoDataBytes) head[n++] = second;
  if (!Reserve(m, static_cast<uint64_t>(n))) return;
  PutBytes(m, head, n);
  m.lastEventTime = m.currentTick;
}

// Meta (0xFF) and escape (0xF7) events: a length, then that many bytes. End of track ends the
// track and writes nothing.
void CopyMetaEvent(MergeState& m, TrackCursor& track, uint8_t status) {
  uint8_t type = status == 0xFF ? ReadTrackByte(track) : 0;
  uint32_t length = ReadVarLen(track);
  if (status == 0xFF && type == 0x2F) {
    track.ended = true;
    return;
  }
  uint8_t head[kMaxEventHead];
  int n = BeginHead(m, head);
  head[n++] = status;
  if (status == 0xFF) head[n++] = type;
  n += EncodeVarLen(length, head + n);
  // The length may run far past the track; such an event never fits.
  if (!Reserve(m, static_cast<uint64_t>(n) + length)) return;
  PutBytes(m, head, n);
  CopyTrackBytes(track, m.out + m.fill, length);
  m.fill += length;
  m.lastEventTime = m.currentTick;
}

// System exclusive: every byte after 0xF0 up to and including the first 0xF7, or, with none
// left in the track, every byte to its end and the single zero of the read that runs past it;
// the copy stops after any byte read once the track has ended.
void CopySysExEvent(MergeState& m, TrackCursor& track) {
  uint64_t count = uint64_t{track.trackLength} - track.readPos + 1;
  if (track.ended) {
    // The track ended on the reads before: the copy stops after its first byte.
    count = 1;
  } else if (track.readPos < track.heldLength) {
    const uint8_t* from = track.trackData + track.readPos;
    const void* close = std::memchr(from, 0xF7, track.heldLength - track.readPos);
    if (close) count = static_cast<uint64_t>(static_cast<const uint8_t*>(close) - from) + 1;
  }
  uint8_t head[kMaxEventHead];
  int n = BeginHead(m, head);
  head[n++] = 0xF0;
  if (!Reserve(m, static_cast<uint64_t>(n) + count)) return;
  PutBytes(m, head, n);
  CopyTrackBytes(track, m.out + m.fill, static_cast<uint32_t>(count));
  m.fill += static_cast<uint32_t>(count);
  m.lastEventTime = m.currentTick;
}

void WriteEvent(MergeState& m, TrackCursor& track, uint8_t status) {
  if (status < 0x80) return;  // a data byte with no running status yet
  if (status < 0xF0) {
    WriteChannelEvent(m, track, status);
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
    // In running status the byte is read again as the event's first data byte. Written
    // without branches: status bytes and data bytes alternate unpredictably.
    bool running = b < 0x80;
    uint8_t status = running ? track.runningStatus : b;
    track.runningStatus = status;
    track.readPos -= running;
    WriteEvent(m, track, status);
  }
}

}  // namespace

namespace {

// The waiting tracks as a tournament tree over the track slots: each leaf holds its track's
// key, the tick its next event is due at above its index (so an earlier tick, then a lower index,
// is the smaller key), and each node the smaller of its two children's. The root names the
// track to run next; after it runs, only the path above its leaf is worked out again.
class DueTracks {
 public:
  explicit DueTracks(int trackCount) {
    while (leaves_ < trackCount)
      leaves_ *= 2;
    for (int node = 1; node < 2 * leaves_; ++node)
      keys_[node] = kEnded;
    for (int t = 0; t < trackCount; ++t)
      keys_[leaves_ + t] = Key(0, t);
    for (int node = leaves_ - 1; node >= 1; --node)
      keys_[node] = std::min(keys_[2 * node], keys_[2 * node + 1]);
  }
  bool Empty() const { return keys_[1] == kEnded; }
  uint32_t FirstTick() const { return static_cast<uint32_t>(keys_[1] >> kIndexBits); }
  int FirstTrack() const { return static_cast<int>(keys_[1] & kIndexMask); }
  // Track `t` is next due at `tick`, or has ended.
  void Update(int t, bool ended, uint32_t tick) {
    int node = leaves_ + t;
    keys_[node] = ended ? kEnded : Key(tick, t);
    for (node /= 2; node >= 1; node /= 2)
      keys_[node] = std::min(keys_[2 * node], keys_[2 * node + 1]);
  }

 private:
  static constexpr int kMaxLeaves = 256;  // at least kMaxTracks
  static constexpr int kIndexBits = 8;
  static constexpr uint64_t kIndexMask = (1u << kIndexBits) - 1;
  static constexpr uint64_t kEnded = UINT64_MAX;
  static_assert(kMaxTracks <= kMaxLeaves);
  static uint64_t Key(uint32_t tick, int t) {
    return (uint64_t{tick} << kIndexBits) | static_cast<uint64_t>(t);
  }
  int leaves_ = 2;  // a power of two, at least the track count (and 2, so the root is a node)
  uint64_t keys_[2 * kMaxLeaves];  // node n's children are 2n and 2n + 1; leaves from leaves_
};

}  // namespace

void MergeTracks(TrackSlots& slots, int trackCount, MergedStream* stream) {
  MergeState m{};
  m.out = stream->streamData;
  m.limit = stream->streamCapacity - 1;

  DueTracks waiting(trackCount);
  for (int t = 0; t < trackCount; ++t) {
    if (slots.tracks[t].ended) waiting.Update(t, true, 0);
  }
  while (!waiting.Empty() && !m.full) {
    const int t = waiting.FirstTrack();
    m.currentTick = waiting.FirstTick();
    TrackCursor& track = slots.tracks[t];
    RunTrack(m, track);
    waiting.Update(t, track.ended, track.nextEventTime);
  }

  m.out[m.fill++] = 0;
  stream->streamFill = m.fill;
}
