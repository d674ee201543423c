// Files on Windows: CreateFileA, ReadFile and GetFileSize, and the directory a bank is read
// from.
//
// A bare name is opened as the system opens it, in the current directory. A bank comes whole
// from one directory: the host's bank directory alone when one is set; otherwise the first of
// the current directory and the default bank's directory (the DLL's own, so a user can put the
// bank beside the DLL) that holds the table file. Both bank files are read from there.
#include "platform/files.h"

#include <windows.h>

#include <mutex>
#include <string>

#include "platform/virtual.h"

struct PlatformFile {
  HANDLE handle;
};

namespace {

std::mutex searchMutex;
std::string bankDirectory;
std::string defaultBankOverride;
bool defaultOverridden = false;
// The directory ChooseBankDirectory picked; "" is the current directory.
std::string chosenBankDirectory;

bool HasDirectoryPart(const std::string& name) {
  return name.find_first_of("/\\:") != std::string::npos;
}

std::string Join(const std::string& directory, const std::string& name) {
  if (directory.empty()) return name;
  const char last = directory.back();
  return last == '\\' || last == '/' ? directory + name : directory + "\\" + name;
}

// The directory of the module that holds this code: quavelox.dll, or a program it is linked
// into.
const std::string& ModuleDirectory() {
  static const std::string dir = [] {
    HMODULE self = nullptr;
    if (!GetModuleHandleExA(
            GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
            reinterpret_cast<LPCSTR>(&ModuleDirectory), &self)) {
      return std::string();
    }
    char path[MAX_PATH];
    const DWORD n = GetModuleFileNameA(self, path, sizeof path);
    if (n == 0 || n >= sizeof path) return std::string();
    std::string full(path, n);
    const size_t slash = full.find_last_of("\\/");
    return slash == std::string::npos ? std::string() : full.substr(0, slash);
  }();
  return dir;
}

bool IsRegularFile(const std::string& path) {
  const DWORD attributes = GetFileAttributesA(path.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && !(attributes & FILE_ATTRIBUTE_DIRECTORY);
}

// A bank file's path in the chosen directory; a name with a directory part is used as given.
std::string BankFilePath(const char* bareName) {
  const std::string name = bareName ? bareName : "";
  if (name.empty() || HasDirectoryPart(name)) return name;
  std::lock_guard<std::mutex> lock(searchMutex);
  return Join(chosenBankDirectory, name);
}

}  // namespace

PlatformFile* OpenFileForReading(const char* path) {
  if (!path || !path[0]) return nullptr;
  // A directory can't be opened without FILE_FLAG_BACKUP_SEMANTICS, so it fails here.
  HANDLE handle = CreateFileA(path, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return nullptr;
  if (GetFileType(handle) != FILE_TYPE_DISK) {
    CloseHandle(handle);
    return nullptr;
  }
  return new PlatformFile{handle};
}

void ChooseBankDirectory(const char* tableName) {
  const std::string name = tableName ? tableName : "";
  ModuleDirectory();  // found once, outside the lock
  std::lock_guard<std::mutex> lock(searchMutex);
  if (!bankDirectory.empty()) {
    chosenBankDirectory = bankDirectory;
    return;
  }
  chosenBankDirectory.clear();  // the current directory
  if (name.empty() || IsRegularFile(name)) return;
  const std::string fallback = defaultOverridden ? defaultBankOverride : ModuleDirectory();
  if (!fallback.empty() && IsRegularFile(Join(fallback, name))) chosenBankDirectory = fallback;
}

PlatformFile* OpenBankFile(const char* bareName) {
  const std::string path = BankFilePath(bareName);
  return path.empty() ? nullptr : OpenFileForReading(path.c_str());
}

bool FileSizeOf(const char* path, uint64_t* size) {
  PlatformFile* file = OpenFileForReading(path);
  if (!file) return false;
  DWORD high = 0;
  const DWORD low = GetFileSize(file->handle, &high);
  const bool known = low != INVALID_FILE_SIZE || GetLastError() == NO_ERROR;
  if (known && size) *size = uint64_t{high} << 32 | low;
  CloseFile(file);
  return known;
}

bool BankFileSize(const char* bareName, uint64_t* size) {
  const std::string path = BankFilePath(bareName);
  return !path.empty() && FileSizeOf(path.c_str(), size);
}

size_t ReadFromFile(PlatformFile* file, void* buffer, size_t count) {
  if (!file || !buffer) return 0;
  // One ReadFile may deliver less than asked; keep going until the end or an error.
  size_t done = 0;
  auto* out = static_cast<unsigned char*>(buffer);
  while (done < count) {
    const size_t left = count - done;
    const DWORD ask = left > 0x40000000u ? 0x40000000u : static_cast<DWORD>(left);
    DWORD got = 0;
    if (!ReadFile(file->handle, out + done, ask, &got, nullptr) || got == 0) break;
    done += got;
  }
  return done;
}

void CloseFile(PlatformFile* file) {
  if (!file) return;
  CloseHandle(file->handle);
  delete file;
}

void SetBankDirectory(const char* directory) {
  std::lock_guard<std::mutex> lock(searchMutex);
  bankDirectory = directory ? directory : "";
}

void SetDefaultBankDirectory(const char* directory) {
  std::lock_guard<std::mutex> lock(searchMutex);
  defaultOverridden = directory != nullptr;
  defaultBankOverride = directory ? directory : "";
}
