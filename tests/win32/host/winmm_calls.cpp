// Recorders of the DLL's winmm calls.
#include "win32/host/winmm_calls.h"

#include <windows.h>
// After windows.h, which it needs.
#include <mmsystem.h>

#include <cstdarg>
#include <cstdio>

#include "win32/host/dll_host.h"
#include "win32/host/import_patch.h"
#include "win32/host/kernel32_calls.h"

namespace {

// Holds an address for comparison only: RecordSetEvent checks the callback it receives against it,
// and nothing here calls through it.
void* exportedTimerCallBack = nullptr;

// The attribute makes the compiler check every argument from the second on against the format, so
// a recorder that passes the wrong type for a %u or %lu draws a warning.
void Record(const char* format, ...) __attribute__((format(printf, 1, 2)));
// Indents the text by two spaces and hands it to RecordEvent as one event. vsnprintf stops at 255
// characters and a terminator, so an overlong line is cut short and never runs past the buffer.
void Record(const char* format, ...) {
  char line[256];
  va_list args;
  va_start(args, format);
  std::vsnprintf(line, sizeof line, format, args);
  va_end(args);
  RecordEvent(std::string("  ") + line);
}

// The system's functions, as the import entries held them before the recorders.
decltype(&waveOutOpen) systemWaveOutOpen;
decltype(&waveOutPrepareHeader) systemWaveOutPrepareHeader;
decltype(&waveOutUnprepareHeader) systemWaveOutUnprepareHeader;
decltype(&waveOutWrite) systemWaveOutWrite;
decltype(&waveOutPause) systemWaveOutPause;
decltype(&waveOutRestart) systemWaveOutRestart;
decltype(&waveOutReset) systemWaveOutReset;
decltype(&waveOutClose) systemWaveOutClose;
decltype(&timeGetDevCaps) systemTimeGetDevCaps;
decltype(&timeBeginPeriod) systemTimeBeginPeriod;
decltype(&timeEndPeriod) systemTimeEndPeriod;
decltype(&timeSetEvent) systemTimeSetEvent;
decltype(&timeKillEvent) systemTimeKillEvent;

// A header the DLL has released is a use after free, whatever the call makes of it.
const char* Released(const WAVEHDR* h) {
  // The result is a suffix for the recorded line: empty for a block still in use, so the usual
  // line stays unchanged.
  return IsReleasedBlock(h) ? " of a released block" : "";
}

// WAVE_MAPPER is -1 as an unsigned number and would print as 4294967295, so it gets its name;
// device 0 prints as "0".
std::string DeviceName(UINT_PTR device) {
  return device == WAVE_MAPPER ? "WAVE_MAPPER" : std::to_string(device);
}

MMRESULT WINAPI RecordWaveOutOpen(LPHWAVEOUT out, UINT device, LPCWAVEFORMATEX f,
                                  DWORD_PTR callback, DWORD_PTR instance, DWORD flags) {
  // Here the system runs before the line is recorded, because the line ends with the result. The
  // other recorders record first and pass the result on unrecorded.
  const MMRESULT r = systemWaveOutOpen(out, device, f, callback, instance, flags);
  // The string from DeviceName lives until the end of this statement, which keeps its c_str()
  // valid during the call. Only a flags value of exactly CALLBACK_NULL is named; another value
  // prints as "flags".
  Record("waveOutOpen(%s, tag %u, %u ch, %lu Hz, %lu B/s, align %u, %u bit, callback %lu, %s) = %s",
         DeviceName(device).c_str(), f->wFormatTag, f->nChannels, f->nSamplesPerSec,
         f->nAvgBytesPerSec, f->nBlockAlign, f->wBitsPerSample,
         static_cast<unsigned long>(callback), flags == CALLBACK_NULL ? "CALLBACK_NULL" : "flags",
         r == MMSYSERR_NOERROR ? "ok" : "error");
  return r;
}

MMRESULT WINAPI RecordPrepare(HWAVEOUT device, LPWAVEHDR h, UINT size) {
  // Recorded before the call because the system sets the prepared bit in dwFlags: the line must
  // show the flags as the DLL passed them.
  Record("waveOutPrepareHeader(%lu bytes, flags 0x%02lx, loops %lu, header %u bytes)%s",
         h->dwBufferLength, h->dwFlags, h->dwLoops, size, Released(h));
  return systemWaveOutPrepareHeader(device, h, size);
}

MMRESULT WINAPI RecordUnprepare(HWAVEOUT device, LPWAVEHDR h, UINT size) {
  Record("waveOutUnprepareHeader(header %u bytes)%s", size, Released(h));
  return systemWaveOutUnprepareHeader(device, h, size);
}

MMRESULT WINAPI RecordWrite(HWAVEOUT device, LPWAVEHDR h, UINT size) {
  // Also recorded first, since the system marks the header as queued. A header that is prepared
  // and nothing else shows 0x02 here.
  Record("waveOutWrite(flags 0x%02lx, header %u bytes)%s", h->dwFlags, size, Released(h));
  return systemWaveOutWrite(device, h, size);
}

MMRESULT WINAPI RecordPause(HWAVEOUT device) {
  Record("waveOutPause");
  return systemWaveOutPause(device);
}

MMRESULT WINAPI RecordRestart(HWAVEOUT device) {
  Record("waveOutRestart");
  return systemWaveOutRestart(device);
}

MMRESULT WINAPI RecordReset(HWAVEOUT device) {
  Record("waveOutReset");
  return systemWaveOutReset(device);
}

MMRESULT WINAPI RecordClose(HWAVEOUT device) {
  Record("waveOutClose");
  return systemWaveOutClose(device);
}

MMRESULT WINAPI RecordGetDevCaps(LPTIMECAPS caps, UINT size) {
  Record("timeGetDevCaps(%u bytes)", size);
  return systemTimeGetDevCaps(caps, size);
}

MMRESULT WINAPI RecordBeginPeriod(UINT period) {
  Record("timeBeginPeriod(%u)", period);
  return systemTimeBeginPeriod(period);
}

MMRESULT WINAPI RecordEndPeriod(UINT period) {
  Record("timeEndPeriod(%u)", period);
  return systemTimeEndPeriod(period);
}

MMRESULT WINAPI RecordSetEvent(UINT delay, UINT resolution, LPTIMECALLBACK callback, DWORD_PTR user,
                               UINT flags) {
  // Compares addresses, so a wrapper around the exported procedure counts as another procedure.
  const bool itself = reinterpret_cast<void*>(callback) == exportedTimerCallBack;
  // The two flags are tested as separate bits: 0x0101 gives "periodic, synchronous kill", and 0
  // gives "one-shot" with no suffix.
  Record("timeSetEvent(%u ms, %u ms, %s, user %lu, %s%s)", delay, resolution,
         itself ? "TimerCallBack" : "another procedure", static_cast<unsigned long>(user),
         flags & TIME_PERIODIC ? "periodic" : "one-shot",
         flags & TIME_KILL_SYNCHRONOUS ? ", synchronous kill" : "");
  return systemTimeSetEvent(delay, resolution, callback, user, flags);
}

MMRESULT WINAPI RecordKillEvent(UINT id) {
  // The identifier stays out of the line, as the system picks it; it is still passed on unchanged.
  Record("timeKillEvent");
  return systemTimeKillEvent(id);
}

// F is deduced from both the recorder and the saved pointer, so a recorder whose signature differs
// from the system function's does not compile. When the entry already holds the recorder, the
// saved pointer is kept: storing the recorder there would make it call itself without end.
template <typename F>
bool Hook(HMODULE module, const char* name, F recorder, F* system, std::string* missing) {
  void* previous = nullptr;
  if (!PatchImport(module, "WINMM.DLL", name, reinterpret_cast<void*>(recorder), &previous)) {
    *missing += std::string(missing->empty() ? "" : ", ") + name;
    // The saved pointer is left as it was, and the name joins the list, for example "waveOutOpen,
    // waveOutReset".
    return false;
  }
  // A module loaded again (it stays in the process once pinned) still holds the recorders.
  if (previous != reinterpret_cast<void*>(recorder)) *system = reinterpret_cast<F>(previous);
  return true;
}

}  // namespace

bool RecordWinmmCalls(void* module, void* timerCallBack, std::string* error) {
  auto* m = static_cast<HMODULE>(module);
  // Set before the timeSetEvent entry is patched, so the first recorded timer is already compared
  // with the right address.
  exportedTimerCallBack = timerCallBack;
  std::string missing;
  // The results of these calls are ignored on purpose: each Hook runs even after an earlier one
  // failed, so `missing` names all absent imports at once. Entries that were found stay patched
  // even when the function returns false.
  Hook(m, "waveOutOpen", RecordWaveOutOpen, &systemWaveOutOpen, &missing);
  Hook(m, "waveOutPrepareHeader", RecordPrepare, &systemWaveOutPrepareHeader, &missing);
  Hook(m, "waveOutUnprepareHeader", RecordUnprepare, &systemWaveOutUnprepareHeader, &missing);
  Hook(m, "waveOutWrite", RecordWrite, &systemWaveOutWrite, &missing);
  Hook(m, "waveOutPause", RecordPause, &systemWaveOutPause, &missing);
  Hook(m, "waveOutRestart", RecordRestart, &systemWaveOutRestart, &missing);
  Hook(m, "waveOutReset", RecordReset, &systemWaveOutReset, &missing);
  Hook(m, "waveOutClose", RecordClose, &systemWaveOutClose, &missing);
  Hook(m, "timeGetDevCaps", RecordGetDevCaps, &systemTimeGetDevCaps, &missing);
  Hook(m, "timeBeginPeriod", RecordBeginPeriod, &systemTimeBeginPeriod, &missing);
  Hook(m, "timeEndPeriod", RecordEndPeriod, &systemTimeEndPeriod, &missing);
  Hook(m, "timeSetEvent", RecordSetEvent, &systemTimeSetEvent, &missing);
  Hook(m, "timeKillEvent", RecordKillEvent, &systemTimeKillEvent, &missing);
  // `error` is written only on failure; on success the caller's string keeps its contents.
  if (!missing.empty()) *error = "the DLL imports none of these from WINMM.DLL: " + missing;
  return missing.empty();
}
