// Private copies of /dev/null and /dev/full inside a test's own directory: a tool that wrongly
// replaced its output could only ever replace these, never the machine's own.
#pragma once

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <string>

constexpr unsigned kNullDeviceMinor = 3;  // of the memory devices, major 1
constexpr unsigned kFullDeviceMinor = 7;

// False where a device node can't be made or used here (not root, or a nodev mount).
inline bool MakeMemoryDevice(const std::string& path, unsigned minor) {
  if (mknod(path.c_str(), S_IFCHR | 0666, makedev(1, minor)) != 0) return false;
  const int fd = open(path.c_str(), O_WRONLY);
  if (fd < 0) return false;
  close(fd);
  return true;
}
