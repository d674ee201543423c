// The MIDI file reader: checks the header, loads each track chunk into its slot and merges the
// tracks into a new merged stream; and the slots and stream blocks it allocates.
#include "midifile/midi_file_reader.h"

#include <cstring>

#include "midifile/track_merger.h"
#include "platform/byte_source.h"
void ReleaseTrackBlocks(const PlatformServices& services, TrackSlots& slots) {
  for (TrackCursor& track : slots.tracks) {
    ReleaseBlock(services, track.trackData);
    track = TrackCursor{};
  }
}

MergedStream AllocateMergedStream(const PlatformServices& services, uint64_t capacity) {
  if (capacity == 0 || capacity > UINT32_MAX) return MergedStream{};
  void* block = AllocateBlock(services, static_cast<size_t>(capacity));
  if (!block) return MergedStream{};
  return MergedStream{static_cast<uint8_t*>(block), static_cast<uint32_t>(capacity), 0};
}

void ReleaseMergedStream(const PlatformServices& services, const MergedStream& stream) {
  ReleaseBlock(services, stream.streamData);
}

namespace {

uint32_t BigEndian16(const uint8_t* p) {
  return (uint32_t{p[0]} << 8) | p[1];
}

uint32_t BigEndian32(const uint8_t* p) {
  return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | p[3];
}

// Fills one slot from the next chunk. Holds no more than the source still has: what the
// chunk claims beyond that reads as zeros without taking memory. False when the block
// can't be had.
bool LoadTrack(const PlatformServices& services, ByteSource* source, TrackCursor& track) {
  track = TrackCursor{};
  uint8_t header[kChunkHeaderBytes];
  // A chunk header cut off by the end of the file gives an empty track.
  if (ReadBytes(source, header, sizeof header) == sizeof header) {
    track.trackLength = BigEndian32(header + 4);
  }
  if (track.trackLength == 0) {
    track.ended = true;
    return true;
  }
  uint64_t left = BytesLeft(source);
  uint32_t held = track.trackLength < left ? track.trackLength : static_cast<uint32_t>(left);
  if (held > 0) {
    track.trackData = static_cast<uint8_t*>(AllocateBlock(services, held));
    if (!track.trackData) return false;
    track.heldLength = held;
    // A short read leaves zeros, which is what missing data reads as.
    ReadBytes(source, track.trackData, held);
  }
  if (held < track.trackLength) ExhaustBytes(source);
  return true;
}

}  // namespace

MidiRead ReadMidiSource(const PlatformServices& services, ByteSource* source, TrackSlots& slots,
                        MergedStream* stream) {
  *stream = MergedStream{};
  uint8_t header[kMidiHeaderBytes];
  if (ReadBytes(source, header, sizeof header) != sizeof header ||
      std::memcmp(header, "MThd", 4) != 0) {
    CloseByteSource(source);
    return MidiRead::kRefused;
  }
  uint32_t trackCount = BigEndian16(header + 10);
  if (trackCount > kMaxTracks) {
    CloseByteSource(source);
    return MidiRead::kRefused;
  }

  // Past the header the previous stream and track blocks are always replaced.
  ReleaseTrackBlocks(services, slots);
  *stream = AllocateMergedStream(services, 2 * source->size);
  if (!stream->streamData) {
    CloseByteSource(source);
    return MidiRead::kFailed;
  }
  for (uint32_t t = 0; t < trackCount; ++t) {
    if (!LoadTrack(services, source, slots.tracks[t])) {
      CloseByteSource(source);
      return MidiRead::kFailed;
    }
  }
  CloseByteSource(source);

  MergeTracks(slots, static_cast<int>(trackCount), stream);
  return MidiRead::kRead;
}
