// The MIDI-file part: ReadMidiFile's result, its "Hello.\n" on every call, and no box.
#include "support/temp_dir.h"
#include "win32/host/parts.h"

namespace {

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
  dir.Write("song.mid", kOneNoteSong);
  std::vector<unsigned char> bad = kOneNoteSong;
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
