// POSIX files and the bare-name search for bank files.
#include "platform/files.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <limits.h>
#include <sys/auxv.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>

#include "platform/virtual.h"

struct PlatformFile {
  int fd;
};

namespace {

std::mutex searchMutex;
std::string bankDirectory;
std::string defaultBankOverride;
bool defaultOverridden = false;

// The directory of the module that holds this code: libquavelox.so, or the program it is linked
// into. "" when it can't be found.
std::string FindModuleDirectory() {
  Dl_info self{};
  if (!dladdr(reinterpret_cast<void*>(&FindModuleDirectory), &self)) return std::string();
  // The program's own path as the loader knows it may be relative or bare; /proc has it whole.
  Dl_info program{};
  const auto* programHeaders = reinterpret_cast<const void*>(getauxval(AT_PHDR));
  const bool inProgram =
      programHeaders && dladdr(programHeaders, &program) && program.dli_fbase == self.dli_fbase;
  std::string path;
  if (inProgram || !self.dli_fname || !std::strchr(self.dli_fname, '/')) {
    char buffer[PATH_MAX];
    const ssize_t n = readlink("/proc/self/exe", buffer, sizeof buffer - 1);
    if (n <= 0) return std::string();
    path.assign(buffer, static_cast<size_t>(n));
  } else {
    char* real = realpath(self.dli_fname, nullptr);
    if (!real) return std::string();
    path = real;
    std::free(real);
  }
  const size_t slash = path.rfind('/');
  return slash == std::string::npos ? std::string() : path.substr(0, slash);
}

// The bank beside the module in a build or install tree: lib/ or bin/ next to share/.
const std::string& ModuleBankDirectory() {
  static const std::string dir = [] {
    const std::string module = FindModuleDirectory();
    return module.empty() ? module : module + "/../share/quavelox/bank";
  }();
  return dir;
}

// The installed default bank's directories, in search order: beside the module, then the
// compiled-in install path. A test override replaces both.
void DefaultBankDirectories(std::string* first, std::string* second) {
  if (defaultOverridden) {
    *first = defaultBankOverride;
    second->clear();
    return;
  }
  *first = ModuleBankDirectory();
#ifdef QUAVELOX_INSTALLED_BANK_DIR
  *second = QUAVELOX_INSTALLED_BANK_DIR;
#else
  second->clear();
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
  ModuleBankDirectory();  // found once, outside the lock
  std::string candidates[4];
  {
    std::lock_guard<std::mutex> lock(searchMutex);
    candidates[0] = name;
    if (!bankDirectory.empty()) candidates[1] = bankDirectory + "/" + name;
    std::string first, second;
    DefaultBankDirectories(&first, &second);
    if (!first.empty()) candidates[2] = first + "/" + name;
    if (!second.empty()) candidates[3] = second + "/" + name;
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
