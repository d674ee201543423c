// Replacing a set of files in one directory by complete new ones so that a failure part-way
// leaves the old set whole. The tool's only direct use of the system's file calls (the tool is
// built for Linux alone).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// Writes `bytes` to a new file of a unique name (mkstemp) in `dir` that starts with "." and
// `name`, flushed to disk and with the permissions a plain new file gets (0666 less the umask).
// Returns its path, or "" with a reason (and no file left behind).
std::string WriteTemporaryFile(const std::string& dir, const std::string& name,
                               const std::vector<uint8_t>& bytes, std::string* error);

// How a new file takes an old file's place. kExchange swaps the two names in one step
// (renameat2 RENAME_EXCHANGE), so the target never goes missing and the old file stays at the
// temporary's name until the set is complete. kMoveAside renames the old file to a backup name
// and then the new one in, so the target is missing for an instant; it is what filesystems
// without the exchange get (tests also choose it to run that path).
enum class SwapMethod { kExchange, kMoveAside };

struct FileReplacement {
  std::string temporary;  // a complete new file in the target's directory
  std::string target;
};

// Puts each temporary at its target, in order. When a step fails, the targets already replaced
// get their old files back (a target that had none is removed again), so the directory holds the
// old set whole; the temporaries and backups are removed either way, and the reason is in
// `*error`. A directory at a target is never replaced, as rename() would not.
//
// The set changes in as many renames as it has files, not in one: a reader that opens the files
// one by one while those renames happen (or between its own opens) can still pair a new file
// with an old one. Only the instant between the first and the last rename is exposed, never the
// time taken to write the files.
bool ReplaceFiles(const std::vector<FileReplacement>& files, SwapMethod method, std::string* error);
