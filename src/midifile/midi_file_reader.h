// The Standard MIDI File reader: header checks, loading the track chunks into the track
// slots, then the merge into the merged stream.
#pragma once

#include <cstddef>
#include <cstdint>

struct ByteSource;

constexpr int kHeaderBytes = 14;      // taken as 14 whatever the header's length field says
constexpr int kChunkHeaderBytes = 8;  // tag (not examined) and big-endian length

// Everything after the file is open: 1 when the stream was built, 0 on failure. A failure at
// the header leaves the stream and the track blocks as they were. Closes a file source.
int32_t ReadMidiSource(ByteSource* source);

// The same over a byte image of a MIDI file, for tools, tests and fuzzing.
int32_t ReadMidiImage(const uint8_t* bytes, size_t size);
