// The lifecycle part, through a real sound device (the test's private sound server): each call
// makes exactly the system calls it should (a start while playing none), no box shows but the
// "NULL" of the unload, and the DLL stays mapped after FreeLibrary once output has started.
#include <windows.h>

#include "win32/host/expected_calls.h"
#include "win32/host/parts.h"

namespace {

const Lines kExpected = Joined({
    {"LoadDls() = 1", "StartMidi()"},
    FreshStartCalls(),
    {"MidiMessage(note on 69)", "PausePlay()"},
    PauseCalls(true),
    {"ClosePlay()", "StartMidi() resumes"},
    ResumeCalls(true),
    {"StartMidi() while playing"},  // ignored: nothing opens, no second timer
    {"MidiMessage(note off 69)", "StopMidi()"},
    StopCalls(true),
    {"StopMidi() again"},  // nothing left to stop
    {"StartMidi() afresh"},
    FreshStartCalls(),
    {"StopMidi()"},
    StopCalls(true),
    {"UnloadDls()", "  box \"NULL\" \"NULL\"", "UnloadDls() again"},
    {"FreeLibrary(): still mapped, as output has started"},
});

}  // namespace

bool RunLifecyclePart(const std::string& dllPath) {
  SineBankSession session;
  Transcript& t = session.t;
  QuaveloxDll& dll = session.dll;
  if (!WaitForSoundDevice() || !LoadOrSay(&dll, dllPath)) return false;
  auto step = [&](const char* line, auto call) { session.Step(line, call); };
  session.LoadAndStart();
  step("MidiMessage(note on 69)", [&] { dll.MidiMessage(NoteOn(69, 100)); });
  Sleep(300);
  step("PausePlay()", dll.PausePlay);
  step("ClosePlay()", dll.ClosePlay);
  Sleep(100);
  step("StartMidi() resumes", dll.StartMidi);
  step("StartMidi() while playing", dll.StartMidi);
  Sleep(200);
  step("MidiMessage(note off 69)", [&] { dll.MidiMessage(NoteOff(69)); });
  step("StopMidi()", dll.StopMidi);
  step("StopMidi() again", dll.StopMidi);
  step("StartMidi() afresh", dll.StartMidi);
  Sleep(100);
  step("StopMidi()", dll.StopMidi);
  step("UnloadDls()", dll.UnloadDls);
  step("UnloadDls() again", dll.UnloadDls);

  // Once output has started the DLL stays in the process, so a timer left running could not
  // crash it here: the transcript above shows that no second timer was made and the one made is
  // killed.
  const HMODULE module = static_cast<HMODULE>(dll.module);
  dll.Unload();
  Sleep(300);
  t.Add(GetModuleHandleA("quavelox.dll") == module
            ? "FreeLibrary(): still mapped, as output has started"
            : "FreeLibrary(): unmapped");
  return SameTranscript("lifecycle", t.lines(), kExpected);
}
