// Reading fixture files through the exported ReadMidiFile, and the stream it left.
#pragma once

#include "midi_fixtures.h"
#include "midifile/merged_stream.h"
#include "support/temp_dir.h"

// Writes `bytes` as a file in `dir` and reads it with ReadMidiFile.
int ReadFixture(const TempDir& dir, const Bytes& bytes, const std::string& name = "song.mid");

// The merged stream's bytes up to its fill.
Bytes StreamBytes();
