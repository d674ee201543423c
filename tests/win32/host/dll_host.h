// A host of quavelox.dll as existing Windows programs are: LoadLibraryA, then every export bound
// by its decorated stdcall name with GetProcAddress. What the DLL does is recorded in order: its
// message boxes by pointing its import entry for user32!MessageBoxA at a recorder, its debug
// text by a vectored exception handler for the exception OutputDebugStringA raises, and its
// multimedia calls on the host's thread by recorders in front of winmm (winmm_calls.h).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "quavelox.h"

struct QuaveloxDll {
  void* module = nullptr;  // HMODULE
  QuaveloxVoidFn ClosePlay = nullptr;
  QuaveloxIntFn GetMuteReverb = nullptr;
  QuaveloxIntFn GetMuteVolume = nullptr;
  QuaveloxFloatFn GetReverbGain = nullptr;
  QuaveloxIntFn GetReverbTime = nullptr;
  QuaveloxFloatFn GetVolume = nullptr;
  QuaveloxIntFn LoadDls = nullptr;
  QuaveloxMidiMessageFn MidiMessage = nullptr;
  QuaveloxSetIntFn MuteReverb = nullptr;
  QuaveloxSetIntFn MuteVolume = nullptr;
  QuaveloxVoidFn PausePlay = nullptr;
  QuaveloxReadMidiFileFn ReadMidiFile = nullptr;
  QuaveloxSetFloatFn SetReverbGain = nullptr;
  QuaveloxSetIntFn SetReverbTime = nullptr;
  QuaveloxSetFloatFn SetVolume = nullptr;
  QuaveloxVoidFn StartMidi = nullptr;
  QuaveloxVoidFn StopMidi = nullptr;
  QuaveloxTimerCallBackFn TimerCallBack = nullptr;
  QuaveloxVoidFn UnloadDls = nullptr;

  // Loads the DLL at `path`, binds all 19 exports and puts the recorders in place; on failure
  // `*error` says what went wrong and nothing stays loaded.
  bool Load(const std::string& path, std::string* error);
  // FreeLibrary. Before any StartMidi the next Load attaches afresh (the engine resets at process
  // attach); from the first StartMidi on the DLL stays in the process, and the next Load gets
  // the same engine back as it was.
  void Unload();
};

// One transcript line ("  box ...", "  debug ...", "  waveOutOpen(...)") per thing the DLL did.
void RecordEvent(const std::string& line);
// The lines recorded since the last Take, in order.
std::vector<std::string> TakeEvents();

// The directory of this program, where the build puts quavelox.dll.
std::string ProgramDirectory();
