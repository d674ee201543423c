// The package part: the DLL as a user unpacks it, with the default bank beside it.
#include <windows.h>

#include "support/temp_dir.h"
#include "win32/host/parts.h"

namespace {

const std::vector<std::string> kExpected = {
    "LoadDls() = 1",
    "StartMidi()",
    "  box \"WaveOut Open Error\" \"Quavelle\"",
    "program 0 note, drum 36, all notes off",
    "StopMidi()",
    "UnloadDls()",
    "  box \"NULL\" \"NULL\"",
};

}  // namespace

bool RunPackagePart(const std::string& directory) {
  TempDir elsewhere;  // a current directory with no bank: the one beside the DLL serves
  ScopedWorkingDirectory cwd(elsewhere.path());
  Transcript t;
  QuaveloxDll dll;
  if (!LoadOrSay(&dll, directory + "\\quavelox.dll")) return false;
  t.Add("LoadDls() = " + std::to_string(dll.LoadDls()));
  t.AddNotices();
  dll.StartMidi();  // no sound server for this part
  t.Add("StartMidi()");
  t.AddNotices();
  dll.MidiMessage(NoteOn(60, 100));
  dll.MidiMessage(0x99u | 36u << 8 | 100u << 16);  // bass drum on the drum channel
  Sleep(100);
  dll.MidiMessage(0xB0u | 123u << 8);
  t.Add("program 0 note, drum 36, all notes off");
  t.AddNotices();
  dll.StopMidi();
  t.Add("StopMidi()");
  dll.UnloadDls();
  t.Add("UnloadDls()");
  t.AddNotices();
  dll.Unload();
  return SameTranscript("package", t.lines(), kExpected);
}
