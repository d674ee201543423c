/*
 * Carries one output from its name to a finished file, with all state in the caller's OutputFile.
 * Opening checks the name and leaves either a temporary file or a plain descriptor; writes then go
 * to `fd`, and CommitOutputFile or DiscardOutputFile ends it. A non-empty `temporary` means there
 * is still a file to rename or remove, and `fd` is -1 while nothing is open. OutputFile has no
 * destructor, so the caller must make one of the two final calls.
 */
#include "cli/output_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

#include "cli/interrupt.h"

namespace {

constexpr char kTemporarySuffix[] = ".partial";

// Reads errno when called, so it must follow the failed call before anything else can change it.
std::string Reason() {
  return std::strerror(errno);
}

// Inode numbers repeat across file systems, so the device must match too. Two hard links to one
// file count as the same.
bool SameFile(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// umask() returns the mask only while setting a new one, so it is set to 0 and put back. A mask of
// 022 gives 0644.
mode_t NewFileMode() {
  const mode_t mask = umask(0);
  umask(mask);
  return 0666 & ~mask;
}

// Opens a character device or FIFO as it is, checking that what was opened is still one.
bool OpenStraightThrough(OutputFile* out, std::string* error) {
  int fd;
  // Opening a FIFO can block here. Signals other than the recorded ones just retry. Without
  // O_CREAT, a name that has vanished since the check fails instead of becoming a new plain file.
  do {
    fd = open(out->name.c_str(), O_WRONLY | O_NOCTTY | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR && !Interrupted());
  if (fd < 0) {
    *error = out->name + ": can't be written: " + Reason();
    return false;
  }
  // The descriptor is checked, not the name: a regular file put there since the first check would
  // otherwise be overwritten in place, with no temporary.
  struct stat st;
  if (fstat(fd, &st) != 0 || !(S_ISCHR(st.st_mode) || S_ISFIFO(st.st_mode))) {
    close(fd);
    *error = out->name + ": changed while it was being opened";
    return false;
  }
  out->fd = fd;
  return true;
}

// Creates the temporary file beside `out->target`.
bool OpenTemporary(OutputFile* out, std::string* error) {
  // mkostemps replaces the six X's in place, so "song.wav" might become "song.wav.a1B2c3.partial";
  // it must be told the length of the suffix, 8 without the final null. Staying in the target's
  // directory lets the later rename work within one file system.
  std::string name = out->target + ".XXXXXX" + kTemporarySuffix;
  const int fd = mkostemps(name.data(), sizeof kTemporarySuffix - 1, O_CLOEXEC);
  if (fd < 0) {
    const int reason = errno;
    *error = out->name + ": can't be written: " + Reason();
    errno = reason;  // for a caller that waits when out of file descriptors
    return false;
  }
  // mkostemps creates the file with mode 0600. fchmod ignores the umask, which is why NewFileMode
  // has already applied it.
  fchmod(fd, out->mode);
  out->fd = fd;
  out->temporary = name;
  return true;
}

}  // namespace

bool OpenOutputFile(const std::string& name, const std::string& input, OutputFile* out,
                    std::string* error) {
  return BeginOutputFile(name, input, out, error) && OpenBegunOutputFile(out, error);
}

// `out` is overwritten without closing what it held, so an earlier output in it must be committed
// or discarded first.
bool BeginOutputFile(const std::string& name, const std::string& input, OutputFile* out,
                     std::string* error) {
  *out = OutputFile{};
  out->name = name;
  out->target = name;
  out->mode = NewFileMode();
  struct stat st;
  if (stat(name.c_str(), &st) != 0) {
    struct stat link;
    // stat reports ENOENT both for a free name and for a link whose target is missing; lstat looks
    // at the link itself and tells them apart. For a free name it fails with ENOENT again, so the
    // errno test below still holds.
    if (errno == ENOENT && lstat(name.c_str(), &link) == 0 && S_ISLNK(link.st_mode)) {
      *error = name + ": is a link to a file that does not exist";
      return false;
    }
    if (errno != ENOENT) {
      *error = name + ": can't be written: " + Reason();
      return false;
    }
    return OpenTemporary(out, error);  // a new name
  }
  struct stat in;
  // This comes before the temporary is created, so a refused name leaves nothing behind. An input
  // that can't be examined is not compared.
  if (!input.empty() && stat(input.c_str(), &in) == 0 && SameFile(st, in)) {
    *error = name + ": is the input file " + input + "; give another output";
    return false;
  }
  if (S_ISCHR(st.st_mode) || S_ISFIFO(st.st_mode)) return true;  // OpenBegunOutputFile opens it
  if (S_ISDIR(st.st_mode)) {
    *error = name + ": is a directory";
    return false;
  }
  if (!S_ISREG(st.st_mode)) {
    *error = name + ": is not a regular file, a character device or a FIFO";
    return false;
  }
  // The rename must hit the file behind a link; renaming over `name` itself would replace the
  // link.
  char resolved[PATH_MAX];
  if (!realpath(name.c_str(), resolved)) {
    *error = name + ": can't be written: " + Reason();
    return false;
  }
  out->target = resolved;
  // Keeps the permission bits of the file being replaced and drops its type: 0100644 becomes 0644.
  out->mode = st.st_mode & 07777;
  return OpenTemporary(out, error);
}

bool OpenBegunOutputFile(OutputFile* out, std::string* error) {
  return out->fd >= 0 || OpenStraightThrough(out, error);
}

// Descriptor 3 is the lowest allowed for the copy, so it never lands on 0 to 2. `temporary` stays
// empty, so committing only closes the copy.
bool OpenStandardOutput(OutputFile* out, std::string* error) {
  *out = OutputFile{};
  out->name = out->target = "standard output";
  // A copy of the descriptor, so closing the output leaves the tool's own.
  out->fd = fcntl(STDOUT_FILENO, F_DUPFD_CLOEXEC, 3);
  if (out->fd < 0) {
    *error = "standard output: can't be written: " + Reason();
    return false;
  }
  return true;
}

// Compares the files, not the names, so it also holds for a regular file that standard output is
// redirected to.
bool IsStandardOutput(const std::string& name) {
  struct stat out, standard;
  return stat(name.c_str(), &out) == 0 && fstat(STDOUT_FILENO, &standard) == 0 &&
         SameFile(out, standard);
}

bool WriteOutput(OutputFile* out, const void* bytes, size_t size, std::string* error) {
  const auto* p = static_cast<const uint8_t*>(bytes);
  // write() may take only part: of 10 bytes it may take 4, and the next round sends the other 6.
  // An EINTR is retried unless one of the recorded signals caused the stop.
  while (size > 0) {
    const ssize_t n = write(out->fd, p, size);
    if (n < 0 && errno == EINTR && !Interrupted()) continue;
    if (n < 0) {
      *error = Reason();
      return false;
    }
    p += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

void ReserveOutput(OutputFile* out, uint64_t bytes) {
#if defined(__linux__)
  // A hint: where the file system has no fallocate the writes allocate as before. No more than
  // will be written, since blocks left past the end would be freed again at the rename, which
  // on a file system mounted with "discard" waits for the disk to trim them.
  if (OutputCanBeRewritten(*out) && bytes > 0) {
    (void)fallocate(out->fd, FALLOC_FL_KEEP_SIZE, 0, static_cast<off_t>(bytes));
  }
#else
  (void)out;
  (void)bytes;
#endif
}

// pwrite leaves the file position alone, so later WriteOutput calls still append at the end. There
// is no retry: a short count is an error.
bool RewriteOutput(OutputFile* out, uint64_t offset, const void* bytes, size_t size,
                   std::string* error) {
  const ssize_t n = pwrite(out->fd, bytes, size, static_cast<off_t>(offset));
  if (n != static_cast<ssize_t>(size)) {
    *error = n < 0 ? Reason() : "short write";
    return false;
  }
  return true;
}

bool CommitOutputFile(OutputFile* out, std::string* error) {
  // The file's identity is taken while the descriptor is open, to compare with what the names lead
  // to later.
  struct stat mine {};
  const bool known = fstat(out->fd, &mine) == 0;
  // close() can report a write error that was delayed until now. `fd` becomes -1 at once so that
  // DiscardOutputFile does not close it again.
  const int closed = close(out->fd);
  out->fd = -1;
  if (closed != 0 || !known) {
    *error = out->name + ": can't be completed: " + Reason();
    DiscardOutputFile(out);
    return false;
  }
  if (out->temporary.empty()) return true;
  struct stat now;
  if (stat(out->temporary.c_str(), &now) != 0 || !SameFile(now, mine)) {
    *error = out->name + ": another program removed or replaced " + out->temporary +
             " while it was being written";
    // The name now belongs to someone else's file or to none; clearing it keeps a later
    // DiscardOutputFile from removing that file.
    out->temporary.clear();
    return false;
  }
  if (rename(out->temporary.c_str(), out->target.c_str()) != 0) {
    *error = out->name + ": can't be written: " + Reason();
    DiscardOutputFile(out);
    return false;
  }
  out->temporary.clear();
  // Looks once more after the rename, since another program may have put its own file under the
  // name.
  if (stat(out->target.c_str(), &now) != 0 || !SameFile(now, mine)) {
    *error = out->name + ": another program replaced it as it was being completed";
    return false;
  }
  return true;
}

// Both fields are reset, so a second call, or one after a commit, does nothing.
void DiscardOutputFile(OutputFile* out) {
  if (out->fd >= 0) close(out->fd);
  out->fd = -1;
  if (!out->temporary.empty()) unlink(out->temporary.c_str());
  out->temporary.clear();
}
