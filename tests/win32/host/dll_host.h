// A host of quavelox.dll as existing Windows programs are: LoadLibraryA, then every export bound
// by its decorated stdcall name with GetProcAddress. The DLL's message boxes are recorded by
// pointing its import entry for user32!MessageBoxA at a recorder, and its debug text by a
// vectored exception handler for the exception OutputDebugStringA raises.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "quavelox.h"

struct RecordedBox {
  std::string text, caption;
  bool ownerless = false;  // no owner window
  bool okOnly = false;     // MB_OK: one OK button, no other style
};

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

  // Loads the DLL at `path`, binds all 19 exports and installs the recorders; on failure
  // `*error` says what went wrong and nothing stays loaded.
  bool Load(const std::string& path, std::string* error);
  // FreeLibrary; the next Load attaches afresh (the engine resets at process attach).
  void Unload();
};

// What the loaded DLL showed and wrote since the last Take.
std::vector<RecordedBox> TakeBoxes();
std::string TakeDebugText();

// The directory of this program, where the build puts quavelox.dll.
std::string ProgramDirectory();
