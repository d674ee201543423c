// The MIDI-file part: ReadMidiFile's result, its "Hello.\n" on every call, and no box.
#include "support/temp_dir.h"
#include "win32/host/parts.h"

namespace {

// One track: a note on and off, then the end of the track.
const std::vector<unsigned char> kSong = {
    'M',  'T',  'h',  'd',  0, 0, 0, 6,  0, 0, 0, 1, 0, 96,  // header: one track
    'M',  'T',  'r',  'k',  0, 0, 0, 12,                     // the track's chunk
    0x00, 0x90, 0x3C, 0x40,                                  // note on
    0x60, 0x80, 0x3C, 0x00,                                  // note off
    0x00, 0xFF, 0x2F, 0x00,                                  // end of track
};

const std::vector<std::string> kExpected = {
    "ReadMidiFile(song.mid) = 1",
    "  debug \"Hello.\\n\"",
    "ReadMidiFile(missing.mid) = 0",
    "  debug \"Hello.\\n\"",
    "ReadMidiFile(bad-tag.mid) = 0",
    "  debug \"Hello.\\n\"",
    "ReadMidiFile(song.mid) = 1",
    "  debug \"Hello.\\n\"",
    "ReadMidiFile(null) = 0",
    "  debug \"Hello.\\n\"",
    "UnloadDls()",
};

}  // namespace

bool RunMidiFilePart(const std::string& dllPath) {
  TempDir dir;
  dir.Write("song.mid", kSong);
  std::vector<unsigned char> bad = kSong;
  bad[3] = 'x';
  dir.Write("bad-tag.mid", bad);
  ScopedWorkingDirectory cwd(dir.path());
  Transcript t;
  QuaveloxDll dll;
  if (!LoadOrSay(&dll, dllPath)) return false;
  for (const char* name : {"song.mid", "missing.mid", "bad-tag.mid", "song.mid"}) {
    t.Add(std::string("ReadMidiFile(") + name + ") = " + std::to_string(dll.ReadMidiFile(name)));
    t.AddNotices();
  }
  t.Add("ReadMidiFile(null) = " + std::to_string(dll.ReadMidiFile(nullptr)));
  t.AddNotices();
  // No bank was loaded, so no "NULL" box; the merged stream is released.
  dll.UnloadDls();
  t.Add("UnloadDls()");
  t.AddNotices();
  dll.Unload();
  return SameTranscript("midifile", t.lines(), kExpected);
}
