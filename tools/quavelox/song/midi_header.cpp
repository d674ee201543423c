/*
 * Tests length and signature before reading further header bytes, and returns at the first
 * failure.
 */
#include "song/midi_header.h"

#include <cstring>

#include "midifile/midi_file_reader.h"
#include "midifile/track_cursor.h"

const char* MidiHeaderProblem(const uint8_t* header, size_t got, MidiDivision* division) {
  if (got < kMidiHeaderBytes || std::memcmp(header, "MThd", 4) != 0) return "not a MIDI file";
  // Big-endian count: bytes 01 00 give 256 tracks.
  if (((header[10] << 8) | header[11]) > kMaxTracks) return "more than 255 tracks";
  if (!ReadMidiDivision(header, kMidiHeaderBytes, division))
    return "its header gives no ticks per beat or frame";
  return nullptr;
}
