// A PulseAudio server private to one test, with a null sink at 22,050 Hz as the default device:
// PULSE_SERVER, PULSE_RUNTIME_PATH and HOME point into the test's directory while it lives.
#pragma once

#include <signal.h>
#include <stdlib.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>

#include "support/temp_dir.h"
#include "tool/tool_process.h"

// A PulseAudio server private to one test, with its null sink as the default device.
class PulseServer {
 public:
  explicit PulseServer(const TempDir& dir) {
    std::filesystem::create_directories(dir.File("run"));
    std::filesystem::create_directories(dir.File("home"));
    setenv("PULSE_RUNTIME_PATH", dir.File("run").c_str(), 1);
    setenv("HOME", dir.File("home").c_str(), 1);
    setenv("PULSE_LATENCY_MSEC", "100", 1);
    pid_ = SpawnProcess({"pulseaudio", "-n", "--daemonize=no", "--exit-idle-time=-1",
                         "--disallow-exit", "--use-pid-file=no",
                         "--load=module-native-protocol-unix socket=" + dir.File("run/native") +
                             " auth-anonymous=1",
                         "--load=module-null-sink sink_name=qsink norewinds=1 rate=22050"},
                        dir.File("pulseaudio.log"), dir.File("pulseaudio.log"));
    setenv("PULSE_SERVER", ("unix:" + dir.File("run/native")).c_str(), 1);
    for (int i = 0; i < 100 && !ready_; ++i) {
      ready_ = std::system("pactl info >/dev/null 2>&1") == 0;
      if (!ready_) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    if (ready_) ready_ = std::system("pactl set-default-sink qsink >/dev/null 2>&1") == 0;
  }
  ~PulseServer() {
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      WaitProcess(pid_);
    }
    unsetenv("PULSE_SERVER");
  }
  bool ready() const { return ready_; }

 private:
  pid_t pid_ = -1;
  bool ready_ = false;
};
