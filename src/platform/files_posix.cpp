// POSIX files and the bare-name search for bank files.
#include "platform/files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <mutex>
#include <string>

// Opens, sizes and reads files through POSIX descriptors, and finds bank files by bare name.
// OpenBankFile and BankFileSize first resolve the name to a path, then treat it like a path given
// outright. The directory settings are shared state under searchMutex; changing them affects later
// lookups, while files already open keep their descriptor.
struct PlatformFile {
  int fd;
};

namespace {

std::mutex searchMutex;
std::string bankDirectory;
std::string defaultBankOverride;
bool defaultOverridden = false;

// Takes no lock itself: the caller must hold searchMutex, which is not recursive. An override of
// "" still counts as set and yields no default directory, not even the compiled-in one.
std::string DefaultBankDirectory() {
  if (defaultOverridden) return defaultBankOverride;
#ifdef QUAVELOX_INSTALLED_BANK_DIR
  return QUAVELOX_INSTALLED_BANK_DIR;
#else
  return std::string();
#endif
}

bool IsRegularFile(const std::string& path, uint64_t* size) {
  struct stat st;
  if (stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
  if (size) *size = static_cast<uint64_t>(st.st_size);
  return true;
}

// The first existing candidate in search order. A name with a directory part is not searched.
bool ResolveBankFile(const char* bareName, std::string* resolved) {
  std::string name = bareName ? bareName : "";
  if (name.empty()) return false;
  if (name.find('/') != std::string::npos) {
    *resolved = name;
    return IsRegularFile(name, nullptr);
  }
  // With "/b" set by the host and "/d" as default, "x.bin" gives "x.bin", "/b/x.bin", "/d/x.bin",
  // so the current directory wins. Slots left empty are skipped below.
  std::string candidates[3];
  {
    // Held only while the paths are built; the file checks below work on local copies, so a slow
    // disk doesn't block the setters.
    std::lock_guard<std::mutex> lock(searchMutex);
    candidates[0] = name;
    if (!bankDirectory.empty()) candidates[1] = bankDirectory + "/" + name;
    std::string def = DefaultBankDirectory();
    if (!def.empty()) candidates[2] = def + "/" + name;
  }
  for (const std::string& c : candidates) {
    if (!c.empty() && IsRegularFile(c, nullptr)) {
      *resolved = c;
      return true;
    }
  }
  return false;
}

}  // namespace

PlatformFile* OpenFileForReading(const char* path) {
  if (!path) return nullptr;
  int fd;
  do {
    fd = open(path, O_RDONLY | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return nullptr;
  struct stat st;
  // A read-only open() succeeds on a directory, so it has to be turned away here.
  if (fstat(fd, &st) != 0 || S_ISDIR(st.st_mode)) {
    close(fd);
    return nullptr;
  }
  return new PlatformFile{fd};
}

PlatformFile* OpenBankFile(const char* bareName) {
  std::string path;
  if (!ResolveBankFile(bareName, &path)) return nullptr;
  return OpenFileForReading(path.c_str());
}

bool FileSizeOf(const char* path, uint64_t* size) {
  if (!path) return false;
  return IsRegularFile(path, size);
}

bool BankFileSize(const char* bareName, uint64_t* size) {
  std::string path;
  if (!ResolveBankFile(bareName, &path)) return false;
  return IsRegularFile(path, size);
}

size_t ReadFromFile(PlatformFile* file, void* buffer, size_t count) {
  if (!file || !buffer) return 0;
  // read() may return less than asked for large counts; keep going until the end or an error.
  size_t done = 0;
  auto* out = static_cast<unsigned char*>(buffer);
  while (done < count) {
    ssize_t n = read(file->fd, out + done, count - done);
    // A signal arrived before any byte did; `done` still stands, so the same read is repeated.
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    done += static_cast<size_t>(n);
  }
  return done;
}

void CloseFile(PlatformFile* file) {
  if (!file) return;
  close(file->fd);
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
