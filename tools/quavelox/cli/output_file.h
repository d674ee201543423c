// A file the user named for a command's output (a WAV, a stream's bytes). A regular file or a
// new name is written under a unique temporary name in the same directory and renamed over the
// name only once complete, so a failed or interrupted command leaves what was there and two
// commands writing one name never write into each other's file. A character device or a FIFO
// (/dev/null, /dev/stdout, a pipe to a player) is written straight through. Anything else is
// refused. A symbolic link is followed: its target is what gets written or replaced.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <string>

struct OutputFile {
  int fd = -1;
  std::string name;       // as the user gave it, for messages
  std::string target;     // the path written or replaced: `name` with its links followed
  std::string temporary;  // the file being written; empty when written straight through
  mode_t mode = 0;        // the permissions the finished file gets
};

// Opens `name` for writing. `input` names a file the command reads (empty for none): the output
// may not be that file under any name. False with a one-line message naming `name` in `*error`.
// Opening a FIFO waits for its reader; a signal (InterruptScope) ends the wait with an error.
bool OpenOutputFile(const std::string& name, const std::string& input, OutputFile* out,
                    std::string* error);

// OpenOutputFile in two steps, for a process that must know the temporary's name before another
// one writes it (a batch and its workers). The first checks `name` and creates the temporary of
// a regular file or a new name, but leaves a character device or FIFO unopened (`out->fd` -1),
// since opening a FIFO waits for its reader; on failure errno is left as the system's reason
// (EMFILE or ENFILE when out of file descriptors). The second opens what the first left, and is
// true at once for a file already open.
bool BeginOutputFile(const std::string& name, const std::string& input, OutputFile* out,
                     std::string* error);
bool OpenBegunOutputFile(OutputFile* out, std::string* error);

// The tool's standard output as an output written straight through (`-o -`), named "standard
// output" in messages. False with the system's reason in `*error`.
bool OpenStandardOutput(OutputFile* out, std::string* error);

// True when `name` is the tool's own standard output (-o /dev/stdout), which then can't carry
// the command's messages too.
bool IsStandardOutput(const std::string& name);

// Appends `size` bytes; false with the system's reason in `*error`.
bool WriteOutput(OutputFile* out, const void* bytes, size_t size, std::string* error);

// Reserves the file's blocks for its first `bytes`, which the command will certainly write, so
// the writes need not allocate them one by one (16 MB in 256 KB writes: 1.3 against 2.6 ms on
// ext4). Only for a file written under a temporary name, and only where the file system can; the
// file's size is unchanged.
void ReserveOutput(OutputFile* out, uint64_t bytes);

// True when earlier bytes can be rewritten (a temporary file): otherwise what is written stays.
inline bool OutputCanBeRewritten(const OutputFile& out) {
  return !out.temporary.empty();
}
// Rewrites bytes already written at `offset`; only where OutputCanBeRewritten.
bool RewriteOutput(OutputFile* out, uint64_t offset, const void* bytes, size_t size,
                   std::string* error);

// Closes the output and, for a temporary file, gives it its name. False with a message naming
// the output when closing or renaming fails or another program replaced or removed the file
// meanwhile: then nothing is reported as written.
bool CommitOutputFile(OutputFile* out, std::string* error);

// Closes the output and removes the temporary file, leaving what the name held before.
void DiscardOutputFile(OutputFile* out);
