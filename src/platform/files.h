// Read-only files: opened by path, or the data files of the sound bank by bare name.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

struct PlatformFile;

// Opens `path` exactly as given, for reading. Only a regular file whose size can be told
// opens: a directory, a FIFO, a device or a file under /proc (whose directory entry says 0
// bytes whatever it holds) is a file that can't be opened, and opening never waits. nullptr
// when it can't be opened.
PlatformFile* OpenFileForReading(const char* path);

// Size in bytes from the directory entry; false when there is no such regular file.
bool FileSizeOf(const char* path, uint64_t* size);

// A bank comes whole from one directory: ChooseBankDirectory picks it for the loads that
// follow, and OpenBankFile and BankFileSize find bare names there alone. With a host-set bank
// directory (the tool's --bank) it is that directory, whatever it holds. Otherwise it is the
// first of the current directory and the installed default bank (<module dir>/../share/
// quavelox/bank beside the library or program, in a build or install tree, then the
// compiled-in install path; on Windows the DLL's own directory) that holds `tableName` as a
// regular file; when none does, the current directory, where the table then fails to open.
// Host thread.
void ChooseBankDirectory(const char* tableName);
// A bank file by its bare name in the chosen directory (a name with a directory part is used
// as given); nullptr when it is missing there or is not a regular file.
PlatformFile* OpenBankFile(const char* bareName);
// Its size from the directory entry; false when there is no such regular file there.
bool BankFileSize(const char* bareName, uint64_t* size);

// One read of up to `count` bytes; returns how many arrived (fewer only at the end of the
// file or on an error).
size_t ReadFromFile(PlatformFile* file, void* buffer, size_t count);
void CloseFile(PlatformFile* file);

// The host's bank directory (the tool's --bank); nullptr or "" clears it.
void SetBankDirectory(const char* directory);

// The directory ChooseBankDirectory would pick without a host-set one, chosen for nobody: an
// embedded engine's default bank. "" is the current directory. POSIX only.
std::string FindDefaultBankDirectory(const char* tableName);
