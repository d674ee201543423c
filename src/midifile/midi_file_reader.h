// The Standard MIDI File reader: header checks, loading the track chunks into the track slots,
// then the merge into a merged stream.
#pragma once

#include <cstddef>
#include <cstdint>

#include "midifile/merged_stream.h"
#include "midifile/track_cursor.h"

struct ByteSource;

constexpr int kMidiHeaderBytes = 14;  // taken as 14 whatever the header's length field says
constexpr int kChunkHeaderBytes = 8;  // tag (not examined) and big-endian length

enum class MidiRead : uint8_t {
  kRefused,  // not a MIDI file, or more than kMaxTracks tracks: nothing is replaced
  kFailed,   // past the header: *stream replaces the previous stream, but holds no events
  kRead,     // *stream holds the merged events
};

// Everything after the file is open; closes a file source. Past the header the previous track
// blocks of `slots` are released and the slots refilled. Blocks come from `services`.
MidiRead ReadMidiSource(const PlatformServices& services, ByteSource* source, TrackSlots& slots,
                        MergedStream* stream);
