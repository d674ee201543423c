// The library loaded with dlopen as a host loads it, its exports bound by name; and private
// PulseAudio servers for the tests that stall or kill one.
#pragma once

#include <dlfcn.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <string>
#include <vector>

extern char** environ;

struct LoadedLibrary {
  void* handle = nullptr;
  int32_t (*LoadDls)() = nullptr;
  void (*StartMidi)() = nullptr;
  void (*PausePlay)() = nullptr;
  void (*StopMidi)() = nullptr;
  void (*UnloadDls)() = nullptr;
  void (*MidiMessage)(uint32_t) = nullptr;

  template <typename F>
  void Bind(F& f, const char* name) {
    f = reinterpret_cast<F>(dlsym(handle, name));
    EXPECT_NE(f, nullptr) << name;
  }
  bool Open(const char* path) {
    // Kept mapped after dlclose, so the sound libraries it loaded stay symbolised for
    // LeakSanitizer at exit.
    handle = dlopen(path, RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE);
    if (!handle) {
      ADD_FAILURE() << dlerror();
      return false;
    }
    Bind(LoadDls, "LoadDls");
    Bind(StartMidi, "StartMidi");
    Bind(PausePlay, "PausePlay");
    Bind(StopMidi, "StopMidi");
    Bind(UnloadDls, "UnloadDls");
    Bind(MidiMessage, "MidiMessage");
    return LoadDls && StartMidi && PausePlay && StopMidi && UnloadDls && MidiMessage;
  }
};

// Runs `argv` and returns its process id, 0 when it can't be started.
inline pid_t Spawn(std::vector<std::string> args) {
  std::vector<char*> argv;
  for (std::string& a : args)
    argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = 0;
  if (posix_spawnp(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0) return 0;
  return pid;
}

// The exit status of `pid`, or -1 with the process killed when it has not ended within
// `seconds`.
inline int WaitFor(pid_t pid, int seconds) {
  for (int waited = 0; waited < seconds * 20; ++waited) {
    int status = 0;
    if (waitpid(pid, &status, WNOHANG) == pid) return status;
    usleep(50000);
  }
  kill(pid, SIGKILL);
  waitpid(pid, nullptr, 0);
  return -1;
}

// A PulseAudio server of the test's own, started by the fixture's script in `dir` and stopped
// by its process id; clients reach it through PULSE_SERVER, set while it runs.
class PrivateServer {
 public:
  explicit PrivateServer(const std::string& dir) : dir_(dir) {
    const pid_t script = Spawn({"bash", QUAVELOX_PULSE_SCRIPTS "/start-server.sh", dir});
    ready_ = script != 0 && WaitFor(script, 30) == 0 && !std::ifstream(dir + "/unavailable");
    std::ifstream pid(dir + "/server.pid");
    pid >> pid_;
    if (ready_) setenv("PULSE_SERVER", ("unix:" + dir + "/run/native").c_str(), 1);
  }
  ~PrivateServer() {
    if (pid_ > 0) {
      kill(pid_, SIGCONT);
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, WNOHANG);
    }
    unsetenv("PULSE_SERVER");
  }
  bool ready() const { return ready_; }
  pid_t pid() const { return pid_; }
  std::string reason() const {
    std::ifstream in(dir_ + "/unavailable");
    return std::string((std::istreambuf_iterator<char>(in)), {});
  }

 private:
  std::string dir_;
  pid_t pid_ = -1;
  bool ready_ = false;
};
