// The package part: the DLL as a user unpacks it, with the default bank beside it.
#include <windows.h>

#include "support/temp_dir.h"
#include "win32/host/expected_calls.h"
#include "win32/host/parts.h"

namespace {

const Lines kExpected = Joined({
    {"LoadDls() = 1", "StartMidi()"},
    FailedStartCalls(),  // no sound server for this part
    {"program 0 note, drum 36, all notes off", "StopMidi()"},
    StopCalls(false),
    {"UnloadDls()", "  box \"NULL\" \"NULL\""},
});

}  // namespace

bool RunPackagePart(const std::string& directory) {
  TempDir elsewhere;  // a current directory with no bank: the one beside the DLL serves
  ScopedWorkingDirectory cwd(elsewhere.path());
  Transcript t;
  QuaveloxDll dll;
  if (!LoadOrSay(&dll, directory + "\\quavelox.dll")) return false;
  t.Add("LoadDls() = " + std::to_string(dll.LoadDls()));
  t.AddNotices();
  dll.StartMidi();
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
  t.AddNotices();
  dll.UnloadDls();
  t.Add("UnloadDls()");
  t.AddNotices();
  dll.Unload();
  return SameTranscript("package", t.lines(), kExpected);
}
