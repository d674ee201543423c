// The settings-file writer on POSIX: finds the settings directory, plans the edit from the old
// file, and replaces the file atomically (a temporary file in the same directory, synced, then
// renamed over it), so a crash mid-write leaves the old file whole. Writers in this process take
// turns on a mutex, writers in other processes on an advisory lock.
#include "platform/profile.h"

#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <pwd.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <string>

#include "platform/profile_edit.h"
#include "platform/virtual.h"

namespace {

constexpr size_t kCopyChunkBytes = 64 * 1024;

// Serialises writers in this process (two setters on two host threads) and guards the override.
std::mutex profileMutex;
std::string directoryOverride;
bool directoryOverridden = false;
char copyBuffer[kCopyChunkBytes];  // used only with profileMutex held
std::atomic<unsigned> tempCounter{0};

std::string HomeDirectory() {
  const char* home = getenv("HOME");
  if (home && home[0] == '/') return home;
  passwd entry;
  passwd* found = nullptr;
  char buffer[4096];
  if (getpwuid_r(getuid(), &entry, buffer, sizeof buffer, &found) == 0 && found && found->pw_dir &&
      found->pw_dir[0] == '/') {
    return found->pw_dir;
  }
  return std::string();
}

// $XDG_CONFIG_HOME/quavelox, else ~/.config/quavelox; a relative XDG_CONFIG_HOME is ignored.
std::string DefaultSettingsDirectory() {
  const char* xdg = getenv("XDG_CONFIG_HOME");
  if (xdg && xdg[0] == '/') return std::string(xdg) + "/quavelox";
  std::string home = HomeDirectory();
  if (home.empty()) return std::string();
  return home + "/.config/quavelox";
}

// Creates the directory and any missing parents (private, as config directories are).
bool MakeDirectories(const std::string& path) {
  if (path.empty()) return false;
  for (size_t slash = path.find('/', 1);; slash = path.find('/', slash + 1)) {
    const std::string part = path.substr(0, slash);
    if (!part.empty() && mkdir(part.c_str(), 0700) != 0 && errno != EEXIST) return false;
    if (slash == std::string::npos) break;
  }
  struct stat st;
  return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool WriteAll(int fd, const char* bytes, size_t count) {
  while (count > 0) {
    const ssize_t n = write(fd, bytes, count);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    bytes += n;
    count -= static_cast<size_t>(n);
  }
  return true;
}

// Copies old bytes [from, to) to out; to == UINT64_MAX copies to the end of the file. A file
// that ends early (changed under us) fails rather than writing a shortened copy.
bool CopyRange(int in, int out, uint64_t from, uint64_t to) {
  while (from < to) {
    const size_t want = static_cast<size_t>(std::min<uint64_t>(to - from, kCopyChunkBytes));
    const ssize_t n = pread(in, copyBuffer, want, static_cast<off_t>(from));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return false;
    if (n == 0) return to == UINT64_MAX;
    if (!WriteAll(out, copyBuffer, static_cast<size_t>(n))) return false;
    from += static_cast<uint64_t>(n);
  }
  return true;
}

std::string DirectoryOf(const std::string& path) {
  const size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

// The file to edit: a bare name lives in the settings directory (created if missing); a name
// with a directory part is used as given. A symbolic link is followed to its target, so the
// link survives the replace.
bool ResolveSettingsFile(const char* fileName, std::string* path) {
  std::string name = fileName;
  if (name.find('/') == std::string::npos) {
    const std::string dir = directoryOverridden ? directoryOverride : DefaultSettingsDirectory();
    if (!MakeDirectories(dir)) return false;
    name = dir + "/" + name;
  }
  struct stat st;
  if (lstat(name.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) {
    char resolved[PATH_MAX];
    if (!realpath(name.c_str(), resolved)) return false;
    name = resolved;
  }
  *path = name;
  return true;
}

// Temporary files of the writers of `path`: ".NAME.tmp.PID.COUNT" beside it.
std::string TempPrefix(const std::string& path) {
  return DirectoryOf(path) + "/." + path.substr(path.rfind('/') + 1) + ".tmp.";
}

// Writers in other processes take turns through an advisory lock on ".NAME.lock" beside the
// file, held across the read, the edit and the rename. A writer gives up (the setter's value
// is still set) rather than wait for ever on one that holds it.
constexpr int kLockTries = 200;
constexpr useconds_t kLockRetryUs = 10000;  // two seconds in all

int LockSettingsFile(const std::string& path) {
  const std::string lockPath =
      DirectoryOf(path) + "/." + path.substr(path.rfind('/') + 1) + ".lock";
  const int fd = open(lockPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) return -1;
  for (int i = 0; i < kLockTries; ++i) {
    if (flock(fd, LOCK_EX | LOCK_NB) == 0) return fd;
    if (errno != EWOULDBLOCK && errno != EINTR) break;
    usleep(kLockRetryUs);
  }
  close(fd);
  return -1;
}

// With the lock held no live writer has a temporary file: those left are of writers that
// died mid-write (kill -9), and go.
void RemoveStaleTemporaries(const std::string& path) {
  const std::string prefix = TempPrefix(path);
  const std::string dirName = DirectoryOf(path);
  const std::string base = prefix.substr(dirName.size() + 1);
  DIR* dir = opendir(dirName.c_str());
  if (!dir) return;
  while (const dirent* entry = readdir(dir)) {
    const std::string name = entry->d_name;
    if (name.compare(0, base.size(), base) != 0) continue;
    const long pid = std::strtol(name.c_str() + base.size(), nullptr, 10);
    if (pid > 0 && pid != getpid() && kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH) {
      unlink((dirName + "/" + name).c_str());
    }
  }
  closedir(dir);
}

bool ReplaceSettingsFile(const std::string& path, const char* section, const char* key,
                         const char* value) {
  // Without O_NONBLOCK a FIFO in the file's place would block every setter for ever.
  int in = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  struct stat st;
  if (in < 0) {
    if (errno != ENOENT) return false;  // unreadable: replacing it would lose its lines
  } else if (fstat(in, &st) != 0 || !S_ISREG(st.st_mode) ||
             (st.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0) {
    close(in);
    return false;  // a directory or device in the file's place, or a read-only file, stays
  }

  ProfileScan scan;
  BeginProfileScan(&scan, section, key, value);
  while (in >= 0 && !ProfileScanDone(&scan)) {
    const ssize_t n = read(in, copyBuffer, sizeof copyBuffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      close(in);
      return false;
    }
    if (n == 0) break;
    FeedProfileScan(&scan, copyBuffer, static_cast<size_t>(n));
  }
  const ProfileEdit edit = FinishProfileScan(&scan);
  if (edit.unchanged) {
    close(in);
    return true;
  }

  const std::string temp =
      TempPrefix(path) + std::to_string(getpid()) + "." + std::to_string(tempCounter++);
  const int out = open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
  if (out < 0) {
    if (in >= 0) close(in);
    return false;
  }
  bool ok = true;
  if (in >= 0) {
    fchmod(out, st.st_mode & 07777);  // the old file's permissions carry over
    ok = CopyRange(in, out, 0, edit.insertAt);
  }
  ok = ok && WriteAll(out, edit.text.data(), edit.text.size());
  if (in >= 0) ok = ok && CopyRange(in, out, edit.resumeAt, UINT64_MAX);
  ok = ok && fsync(out) == 0;
  ok = (close(out) == 0) && ok;
  if (in >= 0) close(in);
  ok = ok && rename(temp.c_str(), path.c_str()) == 0;
  if (!ok) unlink(temp.c_str());
  return ok;
}

}  // namespace

bool WriteProfileString(const char* section, const char* key, const char* value,
                        const char* fileName) {
  if (!section || !key || !value || !fileName || !fileName[0]) return false;
  if (!IsValidProfileEntry(section, key, value)) return false;
  std::lock_guard<std::mutex> lock(profileMutex);
  std::string path;
  if (!ResolveSettingsFile(fileName, &path)) return false;
  const int fileLock = LockSettingsFile(path);
  if (fileLock < 0) return false;
  RemoveStaleTemporaries(path);
  const bool written = ReplaceSettingsFile(path, section, key, value);
  close(fileLock);
  return written;
}

void SetSettingsDirectory(const char* directory) {
  std::lock_guard<std::mutex> lock(profileMutex);
  directoryOverridden = directory != nullptr;
  directoryOverride = directory ? directory : "";
}
