// Builders of small MIDI files for the reader's tests and benchmarks, and the crafted hostile
// files the reader must get through quickly.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

using Bytes = std::vector<uint8_t>;

Bytes operator+(Bytes a, const Bytes& b);

// "MThd", the length field, format 1, the track count and division 96.
Bytes MidiHeader(uint32_t trackCount, uint32_t headerLength = 6);

// An 8-byte chunk header: the tag and a big-endian length.
Bytes ChunkHeader(uint32_t length, const char* tag = "MTrk");

// A chunk whose length field is the data's size.
Bytes TrackChunk(const Bytes& data, const char* tag = "MTrk");

// A header and one chunk per track.
Bytes MidiFile(const std::vector<Bytes>& tracks);

// 255 chunk headers, each claiming 4 GiB, in a file of about 2 KB.
Bytes ManyTracksClaiming4GiB();
// One note-on at tick 0x0FFFFFFF.
Bytes OneEventAtLateTick();
// A system-exclusive event with no closing 0xF7 in a chunk claiming 4 GiB.
Bytes EndlessSysEx();
// 255 tracks of zero bytes read in running status; the last one claims 4 GiB.
Bytes RunningStatusZeros();

struct HostileFile {
  std::string name;
  Bytes bytes;
};
std::vector<HostileFile> HostileFiles();

// A format-1 file of `trackCount` tracks of dense notes, about `targetBytes` long.
Bytes DenseSong(size_t targetBytes, int trackCount);
