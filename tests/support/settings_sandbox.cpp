#include "support/settings_sandbox.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <memory>

#include "engine/engine_state.h"
#include "platform/profile.h"
#include "platform/virtual.h"

namespace {

std::unique_ptr<TempDir> sandbox;

class SettingsSandbox : public ::testing::Environment {
 public:
  void SetUp() override {
    sandbox = std::make_unique<TempDir>();
#if !defined(_WIN32)  // the Windows writer reads no environment
    setenv("XDG_CONFIG_HOME", (sandbox->path() + "/xdg").c_str(), 1);
    setenv("HOME", (sandbox->path() + "/home").c_str(), 1);
#endif
    SetSettingsDirectory(sandbox->path().c_str());
    // The exported engine of every test program runs on the virtual platform's services, which
    // stand in for the system's only where a test asks (a failing allocation, a set clock,
    // recorded notices, the virtual device and timer).
    UseServices(ExportedEngine(), VirtualServices());
  }
  void TearDown() override {
    sandbox.reset();
  }
};

// Static initialisation registers the environment before main starts the tests; googletest owns
// and deletes it.
const auto* const registered = ::testing::AddGlobalTestEnvironment(new SettingsSandbox);

}  // namespace

const std::string& SandboxDirectory() {
  return sandbox->path();
}

ScopedSettingsDirectory::ScopedSettingsDirectory(const std::string& dir) {
  SetSettingsDirectory(dir.c_str());
}

ScopedSettingsDirectory::~ScopedSettingsDirectory() {
  SetSettingsDirectory(SandboxDirectory().c_str());
}
