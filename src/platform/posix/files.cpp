// POSIX files, and what the bank search asks of this system.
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
#include <string>
#include <vector>

#include "platform/bank_search.h"

struct PlatformFile {
  int fd;
};

namespace {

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

// The installed default bank's directories, in search order: beside the module in a build or
// install tree (lib/ or bin/ next to share/), then the compiled-in install path.
std::vector<std::string> InstalledBankDirectories() {
  const std::string module = FindModuleDirectory();
  return {
      module.empty() ? module : module + "/../share/quavelox/bank",
#ifdef QUAVELOX_INSTALLED_BANK_DIR
      QUAVELOX_INSTALLED_BANK_DIR,
#endif
  };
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

const BankSearchSystem& ThisSystemBankSearch() {
  static const BankSearchSystem system{
      .directoryPartCharacters = "/",
      .separators = "/",
      .separator = '/',
      .isBankFile = [](const std::string& path) { return IsRegularFile(path, nullptr); },
      .installedBankDirectories = InstalledBankDirectories,
  };
  return system;
}
