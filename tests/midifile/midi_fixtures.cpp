// MIDI file builders shared by the reader's tests and benchmarks.
#include "midi_fixtures.h"

#include <cstring>

namespace {

// Highest byte first; bits above the low `bytes` bytes are dropped. 96 in 2 bytes gives 0x00 0x60.
void PutBigEndian(Bytes& out, uint32_t value, int bytes) {
  for (int i = bytes - 1; i >= 0; --i)
    out.push_back(static_cast<uint8_t>(value >> (8 * i)));
}

const Bytes kEndOfTrack = {0x00, 0xFF, 0x2F, 0x00};

}  // namespace

// The left operand is taken by value and grown, so a named vector passed in stays as it was.
Bytes operator+(Bytes a, const Bytes& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// `headerLength` goes only into the field: 6 bytes of header data follow whatever it says.
Bytes MidiHeader(uint32_t trackCount, uint32_t headerLength) {
  Bytes out = {'M', 'T', 'h', 'd'};
  PutBigEndian(out, headerLength, 4);
  PutBigEndian(out, 1, 2);
  PutBigEndian(out, trackCount, 2);
  PutBigEndian(out, 96, 2);
  return out;
}

// `tag` must point to at least 4 characters; just those are copied.
Bytes ChunkHeader(uint32_t length, const char* tag) {
  Bytes out(tag, tag + 4);
  PutBigEndian(out, length, 4);
  return out;
}

Bytes TrackChunk(const Bytes& data, const char* tag) {
  return ChunkHeader(static_cast<uint32_t>(data.size()), tag) + data;
}

Bytes MidiFile(const std::vector<Bytes>& tracks) {
  Bytes out = MidiHeader(static_cast<uint32_t>(tracks.size()));
  for (const Bytes& t : tracks)
    out = out + TrackChunk(t);
  return out;
}

// 14 + 255 * 8 = 2054 bytes. The first claim already covers the rest of the file, so the later
// headers are its data.
Bytes ManyTracksClaiming4GiB() {
  Bytes out = MidiHeader(255);
  for (int t = 0; t < 255; ++t)
    out = out + ChunkHeader(0xFFFFFFFFu);
  return out;
}

Bytes OneEventAtLateTick() {
  return MidiFile({Bytes{0xFF, 0xFF, 0xFF, 0x7F, 0x90, 0x3C, 0x40} + kEndOfTrack});
}

// Masking with 0x7F keeps 0xF7 out of the data, and the claimed rest reads as zeros, so nothing
// closes the event.
Bytes EndlessSysEx() {
  Bytes data = {0x00, 0xF0, 0x7F};
  for (int i = 0; i < 1000; ++i)
    data.push_back(static_cast<uint8_t>(i & 0x7F));
  return MidiHeader(1) + ChunkHeader(0xFFFFFFFFu) + data;
}

Bytes RunningStatusZeros() {
  Bytes out = MidiHeader(255);
  Bytes data(64, 0x00);  // a note-on, then zeros taken as more notes in running status
  data[1] = 0x90;
  data[2] = 0x3C;
  data[3] = 0x40;
  // The whole tracks come first: a chunk with a false claim would swallow them if it stood before
  // them.
  for (int t = 0; t < 254; ++t)
    out = out + TrackChunk(data);
  return out + ChunkHeader(0xFFFFFFFFu) + data;
}

std::vector<HostileFile> HostileFiles() {
  return {{"255 tracks claiming 4 GiB", ManyTracksClaiming4GiB()},
          {"one event at tick 0x0FFFFFFF", OneEventAtLateTick()},
          {"endless system exclusive", EndlessSysEx()},
          {"255 tracks of running-status zeros", RunningStatusZeros()}};
}

Bytes DenseSong(size_t targetBytes, int trackCount) {
  size_t perTrack = targetBytes / static_cast<size_t>(trackCount);
  std::vector<Bytes> tracks;
  uint32_t seed = 12345;
  // A fixed seed and wrapping 32-bit arithmetic give the same song on each run; results are 0 to
  // 32767.
  auto next = [&seed] {
    seed = seed * 1103515245u + 12345u;
    return (seed >> 16) & 0x7FFF;
  };
  for (int t = 0; t < trackCount; ++t) {
    uint8_t channel = static_cast<uint8_t>(t & 0x0F);
    Bytes data = {0x00,
                  0xFF,
                  0x51,
                  0x03,
                  0x07,
                  0xA1,
                  0x20,
                  0x00,
                  static_cast<uint8_t>(0xC0 | channel),
                  static_cast<uint8_t>(t)};
    // The 12 covers a note pair (4 + 3 bytes) and the 4-byte end of track, so a pair is added only
    // while the track stays below its share.
    while (data.size() + 12 < perTrack) {
      uint8_t key = static_cast<uint8_t>(36 + next() % 48);
      // Note on with status, note off in running status (velocity 0), short deltas.
      data.insert(data.end(),
                  {static_cast<uint8_t>(next() % 4), static_cast<uint8_t>(0x90 | channel), key,
                   static_cast<uint8_t>(1 + next() % 126)});
      data.insert(data.end(), {static_cast<uint8_t>(1 + next() % 12), key, 0x00});
    }
    tracks.push_back(data + kEndOfTrack);
  }
  return MidiFile(tracks);
}
