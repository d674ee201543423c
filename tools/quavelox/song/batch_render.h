// `quavelox render A.mid B.mid ... -o DIR/`: many songs, one WAV each, rendered by worker
// processes (the engine is one per process), each a fork of the tool that renders one song and
// reports to the tool through a pipe.
#pragma once

#include <string>
#include <vector>

#include "song/render_song.h"

struct BatchOptions {
  std::vector<std::string> songs;
  std::string directory;  // created when missing
  RenderOptions render;   // the bank and mixer settings of every song
  int jobs = 1;           // worker processes at once
  bool progress = false;  // one progress bar for the batch on stderr
  bool stems = false;     // a file for each channel that sounds, instead of one per song
  bool json = false;      // a JSON object per song on stdout instead of the summary lines
  bool warnings = true;   // the loss report of each song on stderr
};

// The file of `song` in `directory`: the song's name without its extension, ".chNN" for the
// stem of channel NN (1-16; 0 for none), and `extension`. Standard input ("-") is "stdin".
std::string BatchOutputName(const std::string& directory, const std::string& song,
                            const char* extension = "wav", int channel = 0);

// Renders every song (or every stem), the longest files first, printing each file's summary
// line as it completes and each song's loss report, each failure as it happens, and a total line.
// The exit code: 0 when every song was rendered, 1 when any failed (the others still complete), 128
// + the signal when interrupted (no partial file is left); 2 with a message in `*usage`, rendering
// nothing, when two songs would write one file.
int RenderBatch(const BatchOptions& options, std::string* usage);

// The number of processors this process may run on: the default for `jobs`.
int AvailableProcessors();
