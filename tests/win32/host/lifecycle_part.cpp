// The lifecycle part, through a real sound device (the test's private sound server): every
// call returns, no box but the "NULL" of the unload, and no tick runs once the DLL is freed.
#include <windows.h>

#include "win32/host/parts.h"

namespace {

const std::vector<std::string> kExpected = {
    "LoadDls() = 1",
    "StartMidi()",
    "MidiMessage(note on 69)",
    "PausePlay()",
    "ClosePlay()",
    "StartMidi() resumes",
    "StartMidi() while playing",
    "MidiMessage(note off 69)",
    "StopMidi()",
    "StopMidi() again",
    "StartMidi() afresh",
    "StopMidi()",
    "UnloadDls()",
    "  box \"NULL\" \"NULL\"",
    "UnloadDls() again",
    "DLL freed; no tick ran after it",
};

}  // namespace

bool RunLifecyclePart(const std::string& dllPath) {
  SineBankSession session;
  Transcript& t = session.t;
  QuaveloxDll& dll = session.dll;
  if (!LoadOrSay(&dll, dllPath)) return false;
  session.LoadAndStart();
  dll.MidiMessage(NoteOn(69, 100));
  t.Add("MidiMessage(note on 69)");
  Sleep(300);
  dll.PausePlay();
  t.Add("PausePlay()");
  dll.ClosePlay();
  t.Add("ClosePlay()");
  Sleep(100);
  dll.StartMidi();
  t.Add("StartMidi() resumes");
  // A second device and timer here would run on after StopMidi, into the freed DLL below.
  dll.StartMidi();
  t.Add("StartMidi() while playing");
  Sleep(200);
  dll.MidiMessage(NoteOff(69));
  t.Add("MidiMessage(note off 69)");
  dll.StopMidi();
  t.Add("StopMidi()");
  dll.StopMidi();
  t.Add("StopMidi() again");
  dll.StartMidi();
  t.Add("StartMidi() afresh");
  t.AddNotices();
  Sleep(100);
  dll.StopMidi();
  t.Add("StopMidi()");
  t.AddNotices();
  dll.UnloadDls();
  t.Add("UnloadDls()");
  t.AddNotices();
  dll.UnloadDls();
  t.Add("UnloadDls() again");
  t.AddNotices();

  // A timer left running would now call into unmapped code and end the process.
  dll.Unload();
  Sleep(300);
  t.Add("DLL freed; no tick ran after it");
  return SameTranscript("lifecycle", t.lines(), kExpected);
}
