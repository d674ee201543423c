#include "banks/replace_files.h"

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>  // renameat2 and RENAME_EXCHANGE (glibc, _GNU_SOURCE)
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>

namespace {

std::string Reason(const std::string& what, int err) {
  return what + ": " + std::strerror(err);
}

std::string DirectoryOf(const std::string& path) {
  const size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

std::string BaseNameOf(const std::string& path) {
  const size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

bool Exists(const std::string& path) {
  struct stat st;
  return lstat(path.c_str(), &st) == 0;
}

bool IsDirectory(const std::string& path) {
  struct stat st;
  return lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// A new empty file "DIR/.NAME.XXXXXX" of a name no other file has; its descriptor, or -1.
int CreateUnique(const std::string& dir, const std::string& name, std::string* path) {
  std::string pattern = dir + "/." + name + ".XXXXXX";
  const int fd = mkostemp(pattern.data(), O_CLOEXEC);
  if (fd >= 0) *path = pattern;
  return fd;
}

bool WriteAll(int fd, const uint8_t* data, size_t size) {
  while (size > 0) {
    const ssize_t n = write(fd, data, size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

mode_t PlainFileMode() {
  // The umask can only be read by setting it; the tool writes its files from one thread.
  const mode_t mask = umask(0);
  umask(mask);
  return 0666 & ~mask;
}

// A target already replaced: where its old file waits until the whole set is in place.
struct Placed {
  std::string target;
  std::string old;  // "" when the target did not exist
};

// Gives the target its old file back (the rename drops the new one), or removes the new file
// when there was no old one. A failure is added to *error, and the old file is left where it
// waits rather than lost.
void Restore(const Placed& p, std::string* error) {
  if (p.old.empty()) {
    if (unlink(p.target.c_str()) != 0 && errno != ENOENT)
      *error += "; " + Reason("can't remove the new " + p.target, errno);
  } else if (rename(p.old.c_str(), p.target.c_str()) != 0) {
    *error +=
        "; " + Reason("can't put the old " + p.target + " back (it is at " + p.old + ")", errno);
  }
}

// Puts f.temporary at f.target. On failure the target is as it was and the temporary still
// holds the new file (unless the reason says otherwise). *method becomes kMoveAside when the
// filesystem turns out to have no exchange.
bool Place(const FileReplacement& f, SwapMethod* method, Placed* placed, std::string* error) {
  placed->target = f.target;
  placed->old.clear();
  const char* from = f.temporary.c_str();
  const char* to = f.target.c_str();
  if (*method == SwapMethod::kExchange) {
    if (renameat2(AT_FDCWD, from, AT_FDCWD, to, RENAME_EXCHANGE) == 0) {
      if (!IsDirectory(f.temporary)) {
        placed->old = f.temporary;
        return true;
      }
      // The exchange takes a directory's place where rename() would refuse: swap back.
      *error = f.target + " is a directory";
      if (renameat2(AT_FDCWD, from, AT_FDCWD, to, RENAME_EXCHANGE) != 0)
        *error += "; " + Reason("it is left at " + f.temporary, errno);
      return false;
    }
    const int err = errno;
    if (err == EINVAL || err == ENOSYS) {
      *method = SwapMethod::kMoveAside;
    } else if (err != ENOENT) {  // ENOENT: no old file, so a plain rename below
      *error = Reason("can't replace " + f.target, err);
      return false;
    }
  }
  if (*method == SwapMethod::kMoveAside && Exists(f.target)) {
    if (IsDirectory(f.target)) {
      *error = f.target + " is a directory";
      return false;
    }
    // The backup name is taken by an empty file first, so the rename can't land on a stranger's.
    std::string backup;
    const int fd = CreateUnique(DirectoryOf(f.target), BaseNameOf(f.target), &backup);
    if (fd < 0) {
      *error = Reason("can't create a backup name beside " + f.target, errno);
      return false;
    }
    close(fd);
    if (rename(to, backup.c_str()) != 0) {
      *error = Reason("can't move " + f.target + " aside", errno);
      unlink(backup.c_str());
      return false;
    }
    placed->old = backup;
  }
  if (rename(from, to) != 0) {
    *error = Reason("can't rename " + f.temporary + " to " + f.target, errno);
    if (!placed->old.empty()) Restore(*placed, error);
    return false;
  }
  return true;
}

}  // namespace

std::string WriteTemporaryFile(const std::string& dir, const std::string& name,
                               const std::vector<uint8_t>& bytes, std::string* error) {
  std::string path;
  const int fd = CreateUnique(dir, name, &path);
  if (fd < 0) {
    *error = Reason("can't create a temporary file in " + dir, errno);
    return std::string();
  }
  errno = 0;
  const bool written = fchmod(fd, PlainFileMode()) == 0 &&
                       WriteAll(fd, bytes.data(), bytes.size()) && fsync(fd) == 0;
  int err = written ? 0 : (errno != 0 ? errno : EIO);
  if (close(fd) != 0 && err == 0) err = errno;
  if (err != 0) {
    *error = Reason("can't write " + path, err);
    unlink(path.c_str());
    return std::string();
  }
  return path;
}

bool ReplaceFiles(const std::vector<FileReplacement>& files, SwapMethod method,
                  std::string* error) {
  std::vector<Placed> placed;
  for (size_t i = 0; i < files.size(); ++i) {
    Placed p;
    if (!Place(files[i], &method, &p, error)) {
      for (size_t j = placed.size(); j-- > 0;)
        Restore(placed[j], error);
      for (size_t k = i; k < files.size(); ++k)
        unlink(files[k].temporary.c_str());  // never a directory: unlink refuses those
      return false;
    }
    placed.push_back(p);
  }
  for (const Placed& p : placed)
    if (!p.old.empty()) unlink(p.old.c_str());
  return true;
}
