// `quavelox stream SONG.mid -o OUT.bin | --text`: the engine's merged event stream, as bytes
// or one event a line.
#include "song/song_commands.h"

#include <cstdio>
#include <string>

#include "cli/command.h"
#include "cli/output_file.h"
#include "song/song_file.h"
#include "song/stream_listing.h"

namespace {

struct StreamOptions {
  std::string song;
  std::string out;
  bool text = false;
};

// The output must end in either a discard or a commit once it is open. The song's path goes along
// so that the output can't be the song itself.
void WriteStreamBytes(const SongFile& song, const std::string& path, const std::string& input) {
  OutputFile out;
  std::string error;
  if (!OpenOutputFile(path, input, &out, &error)) throw CommandFailed(kExitFailure, error);
  if (!WriteOutput(&out, song.stream, song.streamFill, &error)) {
    DiscardOutputFile(&out);
    throw CommandFailed(kExitFailure, path + ": write failed: " + error);
  }
  if (!CommitOutputFile(&out, &error)) throw CommandFailed(kExitFailure, error);
}

void PrintStreamText(const SongFile& song) {
  StreamReader reader = StreamReaderOver(song.stream, song.streamFill);
  StreamEvent e;
  std::string hex;
  uint64_t tick = 0;
  while (NextStreamEvent(&reader, &e)) {
    tick += e.delta;
    hex.clear();
    // The reader now stands just past this event, so the loop covers its status byte to its last
    // byte. The delta bytes are left out, as the delta has its own column.
    for (uint32_t i = StreamMessageStart(song.stream, e); i < reader.pos; ++i) {
      // Room for a space, two hex digits and the terminator.
      char byte[4];
      std::snprintf(byte, sizeof byte, hex.empty() ? "%02x" : " %02x", song.stream[i]);
      hex += byte;
    }
    std::printf("%10llu %8u  %-12s %s\n", static_cast<unsigned long long>(tick), e.delta,
                hex.c_str(), StreamEventName(e));
  }
}

void RunStream(const StreamOptions& o) {
  // Checked before the song is loaded, so a wrong command line fails without reading anything.
  // Both outputs may be asked for; the bytes are then written before the text.
  if (o.out.empty() && !o.text)
    throw CommandFailed(kExitUsage, "stream: give -o OUT.bin or --text");
  SongFile song;
  std::string error;
  if (!LoadSongFile(o.song, &song, &error)) throw CommandFailed(kExitFailure, error);
  if (!o.out.empty()) WriteStreamBytes(song, o.out, o.song);
  if (o.text) PrintStreamText(song);
}

}  // namespace

void AddStreamCommand(CLI::App& app) {
  // The parser keeps references to these fields and fills them after this function has returned.
  // The callback's copy of the shared pointer keeps them alive until then.
  auto options = std::make_shared<StreamOptions>();
  CLI::App* sub = app.add_subcommand(
      "stream", "Write the merged event stream the engine builds from a MIDI file");
  sub->add_option("song", options->song, "Standard MIDI File")->required();
  sub->add_option("-o,--output", options->out, "Write the stream's bytes to this file");
  sub->add_flag("--text", options->text,
                "Print one event a line: absolute tick, delta, bytes in hex, a short name");
  sub->callback([options] { RunStream(*options); });
}
