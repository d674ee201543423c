// Recorders of the DLL's kernel32 calls that the host checks.
#include "win32/host/kernel32_calls.h"

#include <windows.h>

#include <mutex>
#include <set>

#include "win32/host/import_patch.h"

namespace {

// Hook swaps each import entry for a recorder and saves the system's function, which the recorder
// then calls, so the DLL gets its real result. What the recorders note is kept in the lists here,
// and the query functions below read or empty them. One mutex covers them all, because the DLL may
// allocate, free or start threads on several threads at once.
std::mutex recordMutex;
std::set<const void*> released;  // under recordMutex
std::vector<std::string> fileCalls;
std::vector<HANDLE> threads;  // under recordMutex: the DLL's own threads, not yet waited for

decltype(&HeapAlloc) systemHeapAlloc;
decltype(&HeapFree) systemHeapFree;
decltype(&CreateFileA) systemCreateFileA;
decltype(&GetFileAttributesA) systemGetFileAttributesA;
decltype(&CreateThread) systemCreateThread;

LPVOID WINAPI RecordHeapAlloc(HANDLE heap, DWORD flags, SIZE_T bytes) {
  void* block = systemHeapAlloc(heap, flags, bytes);
  std::lock_guard<std::mutex> lock(recordMutex);
  // The heap can hand out a freed address again, and from then on the block is in use and no
  // longer counts as released.
  released.erase(block);
  return block;
}

BOOL WINAPI RecordHeapFree(HANDLE heap, DWORD flags, LPVOID block) {
  {
    // Marked before the block goes: from here another thread may have it again.
    std::lock_guard<std::mutex> lock(recordMutex);
    if (block) released.insert(block);
  }
  return systemHeapFree(heap, flags, block);
}

void RecordFileCall(const char* function, const char* name) {
  std::lock_guard<std::mutex> lock(recordMutex);
  fileCalls.push_back(std::string(function) + "(" + (name ? name : "(null)") + ")");
}

HANDLE WINAPI RecordCreateFileA(LPCSTR name, DWORD access, DWORD share, LPSECURITY_ATTRIBUTES sa,
                                DWORD disposition, DWORD flags, HANDLE templateFile) {
  RecordFileCall("CreateFileA", name);
  return systemCreateFileA(name, access, share, sa, disposition, flags, templateFile);
}

DWORD WINAPI RecordGetFileAttributesA(LPCSTR name) {
  RecordFileCall("GetFileAttributesA", name);
  return systemGetFileAttributesA(name);
}

HANDLE WINAPI RecordCreateThread(LPSECURITY_ATTRIBUTES sa, SIZE_T stack,
                                 LPTHREAD_START_ROUTINE start, LPVOID argument, DWORD flags,
                                 LPDWORD id) {
  HANDLE thread = systemCreateThread(sa, stack, start, argument, flags, id);
  HANDLE kept = nullptr;
  // Keeps a handle of the host's own, since the DLL may close its handle before the host waits.
  // SYNCHRONIZE is the only right a wait needs. A failed duplicate leaves the DLL's result
  // unchanged.
  if (thread && DuplicateHandle(GetCurrentProcess(), thread, GetCurrentProcess(), &kept,
                                SYNCHRONIZE, FALSE, 0)) {
    std::lock_guard<std::mutex> lock(recordMutex);
    threads.push_back(kept);
  }
  return thread;
}

// A module loaded again (it stays in the process once pinned) still holds the recorders: the
// system's functions saved the first time are kept.
template <typename F>
void Hook(HMODULE module, const char* name, F recorder, F* system, std::string* missing) {
  void* previous = nullptr;
  if (!PatchImport(module, "KERNEL32.dll", name, reinterpret_cast<void*>(recorder), &previous)) {
    *missing += std::string(missing->empty() ? "" : ", ") + name;
    return;
  }
  // Saving the recorder as the system's function would make it call itself without end.
  if (previous != reinterpret_cast<void*>(recorder)) *system = reinterpret_cast<F>(previous);
}

}  // namespace

bool RecordKernel32Calls(void* module, std::string* error) {
  auto* m = static_cast<HMODULE>(module);
  std::string missing;
  Hook(m, "HeapAlloc", RecordHeapAlloc, &systemHeapAlloc, &missing);
  Hook(m, "HeapFree", RecordHeapFree, &systemHeapFree, &missing);
  Hook(m, "CreateFileA", RecordCreateFileA, &systemCreateFileA, &missing);
  Hook(m, "GetFileAttributesA", RecordGetFileAttributesA, &systemGetFileAttributesA, &missing);
  Hook(m, "CreateThread", RecordCreateThread, &systemCreateThread, &missing);
  // Hooking goes on past a missing import, so the message names all of them.
  if (!missing.empty()) *error = "the DLL imports none of these from KERNEL32.dll: " + missing;
  return missing.empty();
}

bool IsReleasedBlock(const void* block) {
  std::lock_guard<std::mutex> lock(recordMutex);
  return released.count(block) != 0;
}

std::vector<std::string> TakeFileCalls() {
  std::lock_guard<std::mutex> lock(recordMutex);
  std::vector<std::string> taken;
  taken.swap(fileCalls);
  return taken;
}

bool WaitForDllThreads(uint32_t limitMs) {
  std::vector<HANDLE> taken;
  {
    std::lock_guard<std::mutex> lock(recordMutex);
    // Takes the handles out and drops the lock before waiting: a thread that is ending may still
    // call a recorder, and would block on the mutex until the wait ran out.
    taken.swap(threads);
  }
  const ULONGLONG deadline = GetTickCount64() + limitMs;
  bool ended = true;
  for (HANDLE thread : taken) {
    const ULONGLONG now = GetTickCount64();
    // All the waits share one deadline: with a limit of 500 ms, if the first thread takes 300, the
    // second gets 200. Past the deadline the wait is 0, which only checks whether the thread has
    // ended.
    const DWORD left = now < deadline ? static_cast<DWORD>(deadline - now) : 0;
    // The wait stands before the && so that it runs for every thread, even after one has timed
    // out.
    ended = WaitForSingleObject(thread, left) == WAIT_OBJECT_0 && ended;
    CloseHandle(thread);
  }
  return ended;
}
