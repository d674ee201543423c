// The unload parts, through a real sound device: UnloadDls while the engine plays or is paused
// leaves the device holding none of the blocks it releases (the recorders mark a call handed a
// released block), and FreeLibrary while the engine plays leaves the DLL mapped, its ticks
// running, and a later LoadLibrary gets the same playing engine back.
#include <windows.h>

#include "win32/host/expected_calls.h"
#include "win32/host/parts.h"

namespace {

struct UnloadCase {
  const char* name;
  bool pause;   // PausePlay before the unload
  bool reload;  // LoadDls again after the unload, then a fresh start on the new blocks
};

const UnloadCase kUnloadCases[] = {
    {"playing", false, false},
    {"paused", true, false},
    {"playing, then LoadDls again", false, true},
};

// The unload takes the header back from the device before the blocks go; the stop then finds
// no header to hand back (and after a pause no timer to stop).
const Lines kUnloadWhileOpen = {"  box \"NULL\" \"NULL\"", "  waveOutReset",
                                "  waveOutUnprepareHeader(header 32 bytes)"};

Lines StopAfterUnload(bool paused) {
  if (paused) return {"  waveOutReset", "  waveOutClose"};
  return {"  waveOutReset", "  waveOutClose", "  timeKillEvent", "  timeEndPeriod(1)"};
}

Lines ExpectedUnload(const UnloadCase& c) {
  const std::string n = std::string("[") + c.name + "] ";
  Lines lines = Joined({{n + "LoadDls() = 1", n + "StartMidi()"},
                        FreshStartCalls(),
                        {n + "MidiMessage(note on 69)"}});
  if (c.pause) lines = Joined({lines, {n + "PausePlay()"}, PauseCalls(true)});
  lines = Joined({lines, {n + "UnloadDls()"}, kUnloadWhileOpen});
  if (c.reload) lines = Joined({lines, {n + "LoadDls() = 1"}});
  lines = Joined({lines, {n + "StopMidi()"}, StopAfterUnload(c.pause)});
  if (c.reload) {
    lines = Joined({lines,
                    {n + "StartMidi() afresh"},
                    FreshStartCalls(),
                    {n + "StopMidi()"},
                    StopCalls(true),
                    {n + "UnloadDls()", "  box \"NULL\" \"NULL\""}});
  }
  return lines;
}

}  // namespace

bool RunUnloadWhilePlayingPart(const std::string& dllPath) {
  SineBankSession session;
  QuaveloxDll& dll = session.dll;
  if (!WaitForSoundDevice() || !LoadOrSay(&dll, dllPath)) return false;
  Lines expected;
  for (const UnloadCase& c : kUnloadCases) {
    const std::string n = std::string("[") + c.name + "] ";
    auto step = [&](const std::string& line, auto call) { session.Step(line.c_str(), call); };
    auto load = [&] {
      const int32_t loaded = dll.LoadDls();
      session.t.Add(n + "LoadDls() = " + std::to_string(loaded));
      session.t.AddNotices();
    };
    load();
    step(n + "StartMidi()", dll.StartMidi);
    step(n + "MidiMessage(note on 69)", [&] { dll.MidiMessage(NoteOn(69, 100)); });
    Sleep(200);  // the device plays the ring, the ticks fill it
    if (c.pause) step(n + "PausePlay()", dll.PausePlay);
    step(n + "UnloadDls()", dll.UnloadDls);
    Sleep(100);  // ticks after the unload render nothing
    if (c.reload) load();
    step(n + "StopMidi()", dll.StopMidi);
    if (c.reload) {
      step(n + "StartMidi() afresh", dll.StartMidi);
      Sleep(100);
      step(n + "StopMidi()", dll.StopMidi);
      step(n + "UnloadDls()", dll.UnloadDls);
    }
    expected = Joined({expected, ExpectedUnload(c)});
  }
  dll.Unload();
  return SameTranscript("unload-while-playing", session.t.lines(), expected);
}

bool RunFreeWhilePlayingPart(const std::string& dllPath) {
  SineBankSession session;
  Transcript& t = session.t;
  QuaveloxDll& dll = session.dll;
  if (!WaitForSoundDevice() || !LoadOrSay(&dll, dllPath)) return false;
  session.LoadAndStart();
  session.Step("MidiMessage(note on 69)", [&] { dll.MidiMessage(NoteOn(69, 100)); });
  Sleep(300);
  const HMODULE before = static_cast<HMODULE>(dll.module);
  dll.Unload();  // FreeLibrary with the tick's timer running
  // Still mapped, or its timer would call into nothing and end the process in the next 40 ms.
  t.Add(GetModuleHandleA("quavelox.dll") == before ? "FreeLibrary() while playing: still mapped"
                                                   : "FreeLibrary() while playing: unmapped");
  Sleep(500);
  t.Add("ticks ran on for 500 ms");
  if (!LoadOrSay(&dll, dllPath)) return false;
  t.Add(dll.module == before ? "LoadLibrary() again: the same module"
                             : "LoadLibrary() again: another module");
  t.AddNotices();
  // The same engine, still playing: the stop closes the device the first StartMidi opened.
  session.Step("StopMidi()", dll.StopMidi);
  session.Step("UnloadDls()", dll.UnloadDls);
  dll.Unload();
  const Lines expected = Joined({
      {"LoadDls() = 1", "StartMidi()"},
      FreshStartCalls(),
      {"MidiMessage(note on 69)", "FreeLibrary() while playing: still mapped",
       "ticks ran on for 500 ms", "LoadLibrary() again: the same module", "StopMidi()"},
      StopCalls(true),
      {"UnloadDls()", "  box \"NULL\" \"NULL\""},
  });
  return SameTranscript("free-while-playing", t.lines(), expected);
}
