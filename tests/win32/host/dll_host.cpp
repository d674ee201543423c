// Loading and binding quavelox.dll, and the record of what it shows, writes and asks of the
// system.
#include "win32/host/dll_host.h"

#include <windows.h>

#include <cstring>
#include <mutex>

#include "win32/host/import_patch.h"
#include "win32/host/kernel32_calls.h"
#include "win32/host/winmm_calls.h"

namespace {

// Load binds the exports by name, then points the DLL's import entries at recorders. The recorders
// in this file turn message boxes and debug text into lines and hand them to RecordEvent, which
// appends them to one list in order of arrival. TakeEvents empties that list, so each call sees
// only what happened since the one before. The mutex guards the list because calls can come from
// several threads.
std::mutex recordMutex;
std::vector<std::string> events;

// Escapes newlines, quotes and backslashes, so that one event stays on one transcript line: a line
// break in the text shows as a backslash and an n.
std::string Quoted(const std::string& text) {
  std::string out = "\"";
  for (char c : text) {
    if (c == '\n') {
      out += "\\n";
    } else {
      if (c == '"' || c == '\\') out += '\\';
      out += c;
    }
  }
  return out + "\"";
}

// Answers IDOK at once, as if the user had clicked. An owner window or a type other than MB_OK
// adds words to the line, so either one breaks a match with the plain form.
int WINAPI RecordMessageBox(HWND owner, LPCSTR text, LPCSTR caption, UINT type) {
  std::string line =
      "  box " + Quoted(text ? text : "(null)") + " " + Quoted(caption ? caption : "(null)");
  if (owner) line += " with an owner window";
  if (type != MB_OK) line += " not MB_OK";
  RecordEvent(line);
  return IDOK;
}

LONG CALLBACK RecordDebugText(EXCEPTION_POINTERS* info) {
  const EXCEPTION_RECORD* record = info->ExceptionRecord;
  // Real crashes and all other exceptions go on to the next handler. The two parameters read below
  // are the text's length and address.
  if (record->ExceptionCode != DBG_PRINTEXCEPTION_C || record->NumberParameters < 2) {
    return EXCEPTION_CONTINUE_SEARCH;
  }
  // The length counts the terminating zero.
  const auto length = static_cast<size_t>(record->ExceptionInformation[0]);
  const auto* text = reinterpret_cast<const char*>(record->ExceptionInformation[1]);
  if (text) RecordEvent("  debug " + Quoted(std::string(text, strnlen(text, length))));
  return EXCEPTION_CONTINUE_EXECUTION;
}

template <typename F>
bool Bind(HMODULE module, F* f, const char* name, std::string* missing) {
  *f = reinterpret_cast<F>(reinterpret_cast<void (*)()>(GetProcAddress(module, name)));
  // Gathers every absent name instead of stopping at the first, so one failed Load lists them all.
  if (!*f) *missing += std::string(missing->empty() ? "" : ", ") + name;
  return *f != nullptr;
}

}  // namespace

bool QuaveloxDll::Load(const std::string& path, std::string* error) {
  // The static registers the handler once per process however often Load runs; a second
  // registration could record a text twice.
  static PVOID handler = AddVectoredExceptionHandler(1, RecordDebugText);
  (void)handler;
  HMODULE m = LoadLibraryA(path.c_str());
  if (!m) {
    *error = "LoadLibraryA(" + path + ") failed, error " + std::to_string(GetLastError());
    return false;
  }
  std::string missing;
  // The number after @ is the bytes of stdcall arguments: 0 for none, 4 for one 32-bit value, 20
  // for TimerCallBack's five.
  Bind(m, &ClosePlay, "_ClosePlay@0", &missing);
  Bind(m, &GetMuteReverb, "_GetMuteReverb@0", &missing);
  Bind(m, &GetMuteVolume, "_GetMuteVolume@0", &missing);
  Bind(m, &GetReverbGain, "_GetReverbGain@0", &missing);
  Bind(m, &GetReverbTime, "_GetReverbTime@0", &missing);
  Bind(m, &GetVolume, "_GetVolume@0", &missing);
  Bind(m, &LoadDls, "_LoadDls@0", &missing);
  Bind(m, &MidiMessage, "_MidiMessage@4", &missing);
  Bind(m, &MuteReverb, "_MuteReverb@4", &missing);
  Bind(m, &MuteVolume, "_MuteVolume@4", &missing);
  Bind(m, &PausePlay, "_PausePlay@0", &missing);
  Bind(m, &ReadMidiFile, "_ReadMidiFile@4", &missing);
  Bind(m, &SetReverbGain, "_SetReverbGain@4", &missing);
  Bind(m, &SetReverbTime, "_SetReverbTime@4", &missing);
  Bind(m, &SetVolume, "_SetVolume@4", &missing);
  Bind(m, &StartMidi, "_StartMidi@0", &missing);
  Bind(m, &StopMidi, "_StopMidi@0", &missing);
  Bind(m, &TimerCallBack, "_TimerCallBack@20", &missing);
  Bind(m, &UnloadDls, "_UnloadDls@0", &missing);
  if (!missing.empty()) {
    *error = "not exported: " + missing;
    FreeLibrary(m);
    return false;
  }
  void* systemMessageBox = nullptr;  // never called: a box would wait for a click
  if (!PatchImport(m, "USER32.dll", "MessageBoxA", reinterpret_cast<void*>(&RecordMessageBox),
                   &systemMessageBox)) {
    *error = "the DLL has no import entry for USER32.dll!MessageBoxA";
    FreeLibrary(m);
    return false;
  }
  // Needs TimerCallBack already bound above, since its address is passed on.
  if (!RecordWinmmCalls(m, reinterpret_cast<void*>(TimerCallBack), error) ||
      !RecordKernel32Calls(m, error)) {
    FreeLibrary(m);
    return false;
  }
  module = m;
  return true;
}

void QuaveloxDll::Unload() {
  if (module) FreeLibrary(static_cast<HMODULE>(module));
  *this = QuaveloxDll();
}

void RecordEvent(const std::string& line) {
  std::lock_guard<std::mutex> lock(recordMutex);
  events.push_back(line);
}

std::vector<std::string> TakeEvents() {
  std::lock_guard<std::mutex> lock(recordMutex);
  std::vector<std::string> taken;
  taken.swap(events);
  return taken;
}

std::string ProgramDirectory() {
  char path[MAX_PATH];
  const DWORD n = GetModuleFileNameA(nullptr, path, sizeof path);
  // A result of 0 means failure and a full buffer means a cut path; both give an empty string and
  // so "." below.
  std::string full(path, n < sizeof path ? n : 0);
  const size_t slash = full.find_last_of("\\/");
  return slash == std::string::npos ? std::string(".") : full.substr(0, slash);
}
