// Files on Windows: CreateFileA, ReadFile and GetFileSize, what counts as a plain disk file, and
// what the bank search asks of this system.
//
// Only a plain disk file is ever opened (plain_file.h): a device name is refused by its text and
// a directory or device by its attributes before CreateFileA sees it, as the Linux side checks a
// file is regular before it reads.
//
// A bare name is opened as the system opens it, in the current directory. The default bank's
// directory is the DLL's own, so a user can put the bank beside the DLL.
#include "platform/files.h"

#include <windows.h>

#include <cctype>
#include <string>
#include <vector>

#include "platform/bank_search.h"
#include "platform/win32/plain_file.h"

struct PlatformFile {
  HANDLE handle;
};

namespace {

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

bool IsSlash(char c) {
  return c == '\\' || c == '/';
}

// The path's last part as the system reads it for a device name: after the last slash and a
// drive's colon, up to the first dot or colon, without trailing spaces, in capitals.
std::string DeviceStem(const std::string& path) {
  size_t from = 0;
  for (size_t i = 0; i < path.size(); ++i) {
    if (IsSlash(path[i])) from = i + 1;
  }
  std::string last = path.substr(from);
  if (last.size() >= 2 && last[1] == ':' && std::isalpha(static_cast<unsigned char>(last[0]))) {
    last = last.substr(2);
  }
  last = last.substr(0, last.find_first_of(".:"));
  while (!last.empty() && last.back() == ' ')
    last.pop_back();
  for (char& c : last)
    c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return last;
}

bool IsReservedStem(const std::string& stem) {
  if (stem == "CON" || stem == "PRN" || stem == "AUX" || stem == "NUL" || stem == "CONIN$" ||
      stem == "CONOUT$") {
    return true;
  }
  if (stem.size() != 4 || (stem.compare(0, 3, "COM") != 0 && stem.compare(0, 3, "LPT") != 0)) {
    return false;
  }
  // The digits, and the superscripts one, two and three of the ANSI code page.
  const auto digit = static_cast<unsigned char>(stem[3]);
  return (digit >= '0' && digit <= '9') || digit == 0xB9 || digit == 0xB2 || digit == 0xB3;
}

}  // namespace

bool NamesADevice(const std::string& path) {
  if (path.size() >= 4 && IsSlash(path[0]) && IsSlash(path[1]) && IsSlash(path[3])) {
    if (path[2] == '.') return true;  // the device namespace
    if (path[2] == '?') {
      // Only the long forms of a drive path and of a share name files.
      const std::string rest = path.substr(4);
      const bool drive = rest.size() > 3 && std::isalpha(static_cast<unsigned char>(rest[0])) &&
                         rest[1] == ':' && IsSlash(rest[2]);
      std::string unc = rest.substr(0, 4);
      for (char& c : unc)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
      if (!drive && !(unc.size() == 4 && unc.compare(0, 3, "UNC") == 0 && IsSlash(unc[3]))) {
        return true;
      }
    }
  }
  if (path.size() >= 4 && IsSlash(path[0]) && path[1] == '?' && path[2] == '?' &&
      IsSlash(path[3])) {
    return true;  // the object manager's own names
  }
  return IsReservedStem(DeviceStem(path));
}

bool IsPlainDiskFile(const std::string& path) {
  if (path.empty() || NamesADevice(path)) return false;
  const DWORD attributes = GetFileAttributesA(path.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES &&
         !(attributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_DEVICE));
}

bool MayWritePlainDiskFile(const std::string& path) {
  if (path.empty() || NamesADevice(path)) return false;
  const DWORD attributes = GetFileAttributesA(path.c_str());
  return attributes == INVALID_FILE_ATTRIBUTES ||
         !(attributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_DEVICE));
}

PlatformFile* OpenFileForReading(const char* path) {
  if (!path || !IsPlainDiskFile(path)) return nullptr;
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

const BankSearchSystem& ThisSystemBankSearch() {
  static const BankSearchSystem system{
      .directoryPartCharacters = "/\\:",
      .separators = "\\/",
      .separator = '\\',
      .isBankFile = IsPlainDiskFile,
      .installedBankDirectories = [] { return std::vector<std::string>{ModuleDirectory()}; },
  };
  return system;
}
