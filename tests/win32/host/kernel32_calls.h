// What quavelox.dll asks of kernel32 that the host checks, seen through its import entries: the
// heap blocks it has released (HeapAlloc, HeapFree), so that a multimedia call handed one of
// them shows in the transcript; and the names it hands CreateFileA and GetFileAttributesA.
#pragma once

#include <string>
#include <vector>

// Points the DLL's kernel32 import entries at the recorders; false when one is missing.
bool RecordKernel32Calls(void* module, std::string* error);

// Whether `block` is a heap block the DLL has released and not had again since.
bool IsReleasedBlock(const void* block);

// The names given to CreateFileA and GetFileAttributesA since the last call, one per call, in
// order, each prefixed with the function's name.
std::vector<std::string> TakeFileCalls();
