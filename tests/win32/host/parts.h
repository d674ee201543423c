// The parts of the scripted host session. Each runs against a freshly loaded DLL, writes its
// transcript and returns whether it matched the expected one.
#pragma once

#include <string>
#include <vector>

#include "support/temp_dir.h"
#include "win32/host/dll_host.h"
#include "win32/host/transcript.h"

// The load failures of the message table, each with its text and caption; a whole bank from
// the current directory; a bank beside the DLL, and a bank never mixed from two directories.
bool RunBankPart(const std::string& dllPath);
// Start, notes, pause, resume, a start while playing, stop and unload with its "NULL" box,
// through a real sound device; then FreeLibrary, which leaves the started DLL mapped.
bool RunLifecyclePart(const std::string& dllPath);
// ReadMidiFile on good, missing and bad files: its result and its "Hello.\n" each time.
bool RunMidiFilePart(const std::string& dllPath);
// Every setter and getter, on the values whose clamping and rounding matter.
bool RunSettingsPart(const std::string& dllPath);
// The ini file the settings part left in the Windows directory.
bool RunIniPart();
// With no sound server: "WaveOut Open Error" under "Quavelle", and nothing hangs.
bool RunNoServerPart(const std::string& dllPath);
// With a sound server that takes the connection and never answers: StartMidi gives up in a
// few seconds with "WaveOut Open Error", and a start while that open still waits at once.
bool RunStalledServerPart(const std::string& dllPath);
// With the sound server stopped until the first StartMidi has given up: the device the system
// opens after all is closed again, and the next fresh start opens it anew. The script that stops
// the server waits for the file QUAVELOX_GAVE_UP_FILE names.
bool RunServerComesBackPart(const std::string& dllPath);
// UnloadDls while playing, while paused, and while playing followed by LoadDls: the device
// gives back the header before the blocks go, and the stop after it touches none of them.
bool RunUnloadWhilePlayingPart(const std::string& dllPath);
// FreeLibrary while playing: the DLL stays mapped and its ticks run on; LoadLibrary gets the
// same engine back, which StopMidi then stops.
bool RunFreeWhilePlayingPart(const std::string& dllPath);
// The Linux suite's four host threads calling every export, on the DLL and a real device.
bool RunThreadsPart(const std::string& dllPath);
// ReadMidiFile on device names and a directory: refused before anything is opened.
bool RunFileNamesPart(const std::string& dllPath);
// A held A4 with a pause and a resume, for a recorder outside to capture.
bool RunPlayPart(const std::string& dllPath);
// Checks a capture of the play part.
bool RunAnalysePart(const std::string& capturePath);
// The unpacked package in `directory`: its DLL loads the default bank beside it from any
// current directory, and plays a General MIDI program and a drum from it without a box.
bool RunPackagePart(const std::string& directory);

// Loads the DLL or reports why not.
bool LoadOrSay(QuaveloxDll* dll, const std::string& path);

// Opens and closes the system's wave-out device from the host itself until it opens, for up
// to ten seconds, or reports that it never did: the parts through a real device test the DLL's
// calls, not how soon the sound system's first connection to the server comes up.
bool WaitForSoundDevice();

// The DLL with the sine bank in a fresh current directory: key 69 plays 440.1 Hz.
struct SineBankSession {
  SineBankSession();
  TempDir dir;
  ScopedWorkingDirectory cwd;
  Transcript t;
  QuaveloxDll dll;
  // LoadDls and a fresh StartMidi with their notices; the seconds StartMidi took.
  double LoadAndStart();
  // Calls `call`, then adds `line` and what the DLL did meanwhile.
  template <typename F>
  void Step(const char* line, F call) {
    call();
    t.Add(line);
    t.AddNotices();
  }
};

// One track: a note on and off, then the end of the track.
inline const std::vector<unsigned char> kOneNoteSong = {
    'M',  'T',  'h',  'd',  0, 0, 0, 6,  0, 0, 0, 1, 0, 96,  // header: one track
    'M',  'T',  'r',  'k',  0, 0, 0, 12,                     // the track's chunk
    0x00, 0x90, 0x3C, 0x40,                                  // note on
    0x60, 0x80, 0x3C, 0x00,                                  // note off
    0x00, 0xFF, 0x2F, 0x00,                                  // end of track
};

constexpr uint32_t NoteOn(uint8_t key, uint8_t velocity) {
  return 0x90u | uint32_t{key} << 8 | uint32_t{velocity} << 16;
}
constexpr uint32_t NoteOff(uint8_t key) {
  return 0x80u | uint32_t{key} << 8;
}
