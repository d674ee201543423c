// The settings-file writer on Windows: WritePrivateProfileStringA, which keeps a bare name in
// the Windows directory and edits the ini file in place; never on a device or a directory.
#include "platform/profile.h"

#include <windows.h>
// The system's own WriteProfileString (of win.ini) is a macro that would rename ours.
#undef WriteProfileString

#include <mutex>
#include <string>

#include "platform/profile_edit.h"
#include "platform/virtual.h"
#include "platform/win32/plain_file.h"

namespace {

// Serialises writers in this process and guards the override.
std::mutex profileMutex;
std::string directoryOverride;
bool directoryOverridden = false;

bool IsBareName(const char* name) {
  return std::string(name).find_first_of("/\\:") == std::string::npos;
}

}  // namespace

bool WriteProfileString(const char* section, const char* key, const char* value,
                        const char* fileName) {
  if (!section || !key || !value || !fileName || !fileName[0]) return false;
  if (!IsValidProfileEntry(section, key, value)) return false;
  std::lock_guard<std::mutex> lock(profileMutex);
  std::string path = fileName;
  if (directoryOverridden && IsBareName(fileName)) path = directoryOverride + "\\" + fileName;
  // The system opens the file itself: what it would open is checked first, a bare name where
  // the system keeps it, in the Windows directory.
  std::string opened = path;
  if (IsBareName(path.c_str())) {
    char windows[MAX_PATH];
    const UINT n = GetWindowsDirectoryA(windows, sizeof windows);
    if (n == 0 || n >= sizeof windows) return false;
    opened = std::string(windows, n) + "\\" + path;
  }
  if (!MayWritePlainDiskFile(opened)) return false;
  return WritePrivateProfileStringA(section, key, value, path.c_str()) != 0;
}

void SetSettingsDirectory(const char* directory) {
  std::lock_guard<std::mutex> lock(profileMutex);
  directoryOverridden = directory != nullptr;
  directoryOverride = directory ? directory : "";
}
