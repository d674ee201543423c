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

// Whether a file whose directory entry says 0 bytes really holds none. Files under /proc and
// the like say 0 whatever they hold: their size can't be told, as a FIFO's can't. Still
// non-blocking, so a file that would wait for data counts as not empty.
bool Empty(int fd) {
  char byte;
  ssize_t n;
  do {
    n = pread(fd, &byte, 1, 0);
  } while (n < 0 && errno == EINTR);
  return n == 0;
}

// The directory ChooseBankDirectory picked; "" is the current directory.
std::string chosenBankDirectory;

// The path of a bank file in the chosen directory. A name with a directory part is not
// searched.
std::string BankFilePath(const char* bareName) {
  const std::string name = bareName ? bareName : "";
  if (name.empty() || name.find('/') != std::string::npos) return name;
  std::lock_guard<std::mutex> lock(searchMutex);
  return chosenBankDirectory.empty() ? name : chosenBankDirectory + "/" + name;
}

}  // namespace

PlatformFile* OpenFileForReading(const char* path) {
  if (!path) return nullptr;
  int fd;
  // Without O_NONBLOCK opening a FIFO waits for a writer, for ever.
  do {
    fd = open(path, O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return nullptr;
  struct stat st;
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || (st.st_size == 0 && !Empty(fd)) ||
      fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK) != 0) {
    close(fd);
    return nullptr;
  }
  return new PlatformFile{fd};
}

bool FileSizeOf(const char* path, uint64_t* size) {
  if (!path) return false;
  return IsRegularFile(path, size);
}

namespace {
// The default search alone; searchMutex held.
std::string SearchDefaultBankDirectory(const std::string& name) {
  if (IsRegularFile(name, nullptr)) return std::string();  // the current directory
  std::string first, second;
  DefaultBankDirectories(&first, &second);
  for (const std::string& dir : {first, second}) {
    if (!dir.empty() && IsRegularFile(dir + "/" + name, nullptr)) return dir;
  }
  return std::string();
}
}  // namespace

void ChooseBankDirectory(const char* tableName) {
  const std::string name = tableName ? tableName : "";
  ModuleBankDirectory();  // found once, outside the lock
  std::lock_guard<std::mutex> lock(searchMutex);
  chosenBankDirectory = !bankDirectory.empty() ? bankDirectory : SearchDefaultBankDirectory(name);
}

std::string FindDefaultBankDirectory(const char* tableName) {
  const std::string name = tableName ? tableName : "";
  ModuleBankDirectory();
  std::lock_guard<std::mutex> lock(searchMutex);
  return SearchDefaultBankDirectory(name);
}

PlatformFile* OpenBankFile(const char* bareName) {
  const std::string path = BankFilePath(bareName);
  return path.empty() ? nullptr : OpenFileForReading(path.c_str());
}

bool BankFileSize(const char* bareName, uint64_t* size) {
  const std::string path = BankFilePath(bareName);
  return !path.empty() && IsRegularFile(path, size);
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
