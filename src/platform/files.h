// Read-only files: opened by path, or data files of the sound bank by bare name.
#pragma once

#include <cstddef>
#include <cstdint>

struct PlatformFile;

// Opens `path` exactly as given; nullptr when it can't be opened.
PlatformFile* OpenFileForReading(const char* path);

// Opens a bank data file by its bare name, looking in the current directory, then the
// host-set bank directory, then the installed default bank: <module dir>/../share/quavelox/bank
// beside the library or program (a build or install tree), then the compiled-in install path.
// nullptr when none has it. On Windows a bank comes whole from one directory: the host's bank
// directory alone when set, else the first of the current directory and the DLL's own that
// holds the table file.
PlatformFile* OpenBankFile(const char* bareName);

// Size in bytes from the directory entry; false when there is no such regular file.
bool FileSizeOf(const char* path, uint64_t* size);
// The same for a bank file, found by the search order of OpenBankFile.
bool BankFileSize(const char* bareName, uint64_t* size);

// One read of up to `count` bytes; returns how many arrived (fewer only at the end of the
// file or on an error).
size_t ReadFromFile(PlatformFile* file, void* buffer, size_t count);
void CloseFile(PlatformFile* file);

// The host's bank directory (the tool's --bank); nullptr or "" clears it.
void SetBankDirectory(const char* directory);
