// Keeps every settings-file write of a test program inside temporary directories: a global
// environment points the settings directory, XDG_CONFIG_HOME and HOME at a sandbox before any
// test runs, so no test can touch the real user config.
#pragma once

#include <string>

#include "support/temp_dir.h"

// The sandbox shared by the program; tests that need their own directory use a TempDir.
const std::string& SandboxDirectory();

// Points the settings directory at `dir` for one scope, then back at the sandbox.
class ScopedSettingsDirectory {
 public:
  explicit ScopedSettingsDirectory(const std::string& dir);
  ~ScopedSettingsDirectory();
};
