// Reading fixture files through the exported ReadMidiFile, the stream it left, and the reader
// on a byte image.
#pragma once

#include "midi_fixtures.h"
#include "midifile/merged_stream.h"
#include "midifile/midi_file_reader.h"
#include "support/temp_dir.h"

// Writes `bytes` as a file in `dir` and reads it with ReadMidiFile.
int ReadFixture(const TempDir& dir, const Bytes& bytes, const std::string& name = "song.mid");

// The engine's merged stream, which ReadMidiFile replaces.
const MergedStream& EngineStream();
// Its bytes up to its fill.
Bytes StreamBytes();

// The reader over a byte image; the stream's bytes up to its fill in `*stream`.
MidiRead ReadImage(const Bytes& file, Bytes* stream);
