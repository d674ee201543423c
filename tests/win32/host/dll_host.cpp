// Loading and binding quavelox.dll, and the recorders of its message boxes and debug text.
#include "win32/host/dll_host.h"

#include <windows.h>

#include <cstring>
#include <mutex>

namespace {

std::mutex recordMutex;
std::vector<RecordedBox> boxes;
std::string debugText;

int WINAPI RecordMessageBox(HWND owner, LPCSTR text, LPCSTR caption, UINT type) {
  std::lock_guard<std::mutex> lock(recordMutex);
  boxes.push_back(
      {text ? text : "(null)", caption ? caption : "(null)", owner == nullptr, type == MB_OK});
  return IDOK;
}

LONG CALLBACK RecordDebugText(EXCEPTION_POINTERS* info) {
  const EXCEPTION_RECORD* record = info->ExceptionRecord;
  if (record->ExceptionCode != DBG_PRINTEXCEPTION_C || record->NumberParameters < 2) {
    return EXCEPTION_CONTINUE_SEARCH;
  }
  // The length counts the terminating zero.
  const auto length = static_cast<size_t>(record->ExceptionInformation[0]);
  const auto* text = reinterpret_cast<const char*>(record->ExceptionInformation[1]);
  std::lock_guard<std::mutex> lock(recordMutex);
  if (text && length > 0) debugText.append(text, strnlen(text, length));
  return EXCEPTION_CONTINUE_EXECUTION;
}

// Points `module`'s import entry for `function` of `dll` at `replacement`.
bool PatchImport(HMODULE module, const char* dll, const char* function, void* replacement) {
  auto* base = reinterpret_cast<BYTE*>(module);
  const auto* dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(base);
  const auto* nt = reinterpret_cast<const IMAGE_NT_HEADERS*>(base + dos->e_lfanew);
  const IMAGE_DATA_DIRECTORY& imports =
      nt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_IMPORT];
  if (imports.VirtualAddress == 0) return false;
  for (auto* d = reinterpret_cast<IMAGE_IMPORT_DESCRIPTOR*>(base + imports.VirtualAddress);
       d->Name != 0; ++d) {
    if (_stricmp(reinterpret_cast<const char*>(base + d->Name), dll) != 0) continue;
    auto* names = reinterpret_cast<IMAGE_THUNK_DATA*>(base + d->OriginalFirstThunk);
    auto* slots = reinterpret_cast<IMAGE_THUNK_DATA*>(base + d->FirstThunk);
    for (; names->u1.AddressOfData != 0; ++names, ++slots) {
      if (IMAGE_SNAP_BY_ORDINAL(names->u1.Ordinal)) continue;
      const auto* byName =
          reinterpret_cast<const IMAGE_IMPORT_BY_NAME*>(base + names->u1.AddressOfData);
      if (std::strcmp(reinterpret_cast<const char*>(byName->Name), function) != 0) continue;
      DWORD old = 0;
      if (!VirtualProtect(&slots->u1.Function, sizeof slots->u1.Function, PAGE_READWRITE, &old)) {
        return false;
      }
      slots->u1.Function = reinterpret_cast<ULONG_PTR>(replacement);
      VirtualProtect(&slots->u1.Function, sizeof slots->u1.Function, old, &old);
      return true;
    }
  }
  return false;
}

template <typename F>
bool Bind(HMODULE module, F* f, const char* name, std::string* missing) {
  *f = reinterpret_cast<F>(reinterpret_cast<void (*)()>(GetProcAddress(module, name)));
  if (!*f) *missing += std::string(missing->empty() ? "" : ", ") + name;
  return *f != nullptr;
}

}  // namespace

bool QuaveloxDll::Load(const std::string& path, std::string* error) {
  static PVOID handler = AddVectoredExceptionHandler(1, RecordDebugText);
  (void)handler;
  HMODULE m = LoadLibraryA(path.c_str());
  if (!m) {
    *error = "LoadLibraryA(" + path + ") failed, error " + std::to_string(GetLastError());
    return false;
  }
  std::string missing;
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
  if (!PatchImport(m, "USER32.dll", "MessageBoxA", reinterpret_cast<void*>(&RecordMessageBox))) {
    *error = "the DLL has no import entry for USER32.dll!MessageBoxA";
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

std::vector<RecordedBox> TakeBoxes() {
  std::lock_guard<std::mutex> lock(recordMutex);
  std::vector<RecordedBox> taken;
  taken.swap(boxes);
  return taken;
}

std::string TakeDebugText() {
  std::lock_guard<std::mutex> lock(recordMutex);
  std::string taken;
  taken.swap(debugText);
  return taken;
}

std::string ProgramDirectory() {
  char path[MAX_PATH];
  const DWORD n = GetModuleFileNameA(nullptr, path, sizeof path);
  std::string full(path, n < sizeof path ? n : 0);
  const size_t slash = full.find_last_of("\\/");
  return slash == std::string::npos ? std::string(".") : full.substr(0, slash);
}
