// What quavelox.dll asks of kernel32 that the host checks, seen through its import entries: the
// heap blocks it has released (HeapAlloc, HeapFree), so that a multimedia call handed one of
// them shows in the transcript; the names it hands CreateFileA and GetFileAttributesA; and the
// threads it starts with CreateThread (its device opens), so the host can wait for them to end.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// Points the DLL's kernel32 import entries at the recorders; false when one is missing.
bool RecordKernel32Calls(void* module, std::string* error);

// Whether `block` is a heap block the DLL has released and not had again since.
bool IsReleasedBlock(const void* block);

// The names given to CreateFileA and GetFileAttributesA since the last call, one per call, in
// order, each prefixed with the function's name.
std::vector<std::string> TakeFileCalls();

// Waits up to `limitMs` in all for every thread the DLL has started since the last call to end;
// false if one is still running.
bool WaitForDllThreads(uint32_t limitMs);
