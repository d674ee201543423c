// What the live tests share: a test directory with a sine bank and its own settings, the built
// tool run as `quavelox live` in the background, and waiting for a line of its output.
#pragma once

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "support/fixture_bank.h"
#include "support/temp_dir.h"
#include "tool/tool_process.h"

// One JACK test at a time on the whole machine, as RUN_SERIAL gives within one build tree. jackd2
// names a client's notification socket in /dev/shm after the client alone, not its server, so
// the clients every run of these tests opens ("quavelox", "quavelox-control", "Quavelox",
// RtAudio's probes, "recorder") take each other's socket when two checkouts' tests open them at
// one moment on their own servers, and one open fails ("Cannot connect to client name = ...").
// Held from before the first test of the process to its end; a process's children don't inherit
// it. After 200 s (a stuck holder) the test runs anyway, saying so.
class MachineWideJackTestLock : public ::testing::Environment {
 public:
  void SetUp() override {
    const char* path = "/dev/shm/quavelox-jack-tests.lock";
    fd_ = open(path, O_RDONLY | O_CREAT | O_CLOEXEC, 0666);
    if (fd_ < 0) return;
    (void)fchmod(fd_, 0666);  // whoever made it, anyone may take it
    for (int i = 0; i < 4000; ++i) {
      if (flock(fd_, LOCK_EX | LOCK_NB) == 0) return;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    std::printf("another process held %s for 200 s; running without it\n", path);
  }
  void TearDown() override {
    if (fd_ >= 0) close(fd_);
  }

 private:
  int fd_ = -1;
};
inline ::testing::Environment* const jackTestLock =
    ::testing::AddGlobalTestEnvironment(new MachineWideJackTestLock);

// The name of the fixture server at `rate` (tests/tool/live/CMakeLists.txt starts them).
inline std::string FixtureServer(uint32_t rate) {
  return QUAVELOX_JACK_PREFIX "-" + std::to_string(rate);
}

class LiveSession {
 public:
  // `releaseStep`: dB a 32-frame tick the sine's release falls by.
  explicit LiveSession(float releaseStep = -6.0f) {
    FixtureBank bank = SineBank();
    bank.instruments[0].releaseStep = releaseStep;
    std::filesystem::create_directory(dir.File("bank"));
    bank.WriteTo(dir.File("bank"));
    setenv("XDG_CONFIG_HOME", dir.path().c_str(), 1);  // no user's settings
  }
  ~LiveSession() {
    if (pid_ > 0) {
      kill(pid_, SIGKILL);
      WaitProcess(pid_);
    }
  }

  // Starts `quavelox live --bank DIR args...` (args may give a --bank of their own); stdout to
  // live.out, stderr to live.err.
  void Start(const std::vector<std::string>& args) {
    std::vector<std::string> all = {QUAVELOX_TOOL_PATH, "live"};
    if (std::find(args.begin(), args.end(), "--bank") == args.end())
      all.insert(all.end(), {"--bank", dir.File("bank")});
    all.insert(all.end(), args.begin(), args.end());
    pid_ = SpawnProcess(all, dir.File("live.out"), dir.File("live.err"));
  }

  // Waits for `text` in live.out; false after `seconds` or when the tool has exited.
  bool WaitFor(const std::string& text, double seconds = 10.0) {
    const auto limit = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (std::chrono::steady_clock::now() < limit) {
      if (Out().find(text) != std::string::npos) return true;
      int status = 0;
      if (waitpid(pid_, &status, WNOHANG) == pid_) {
        exitCode_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        pid_ = -1;
        return Out().find(text) != std::string::npos;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
  }

  // Sends `signal` (none for 0) and waits for the exit code; -1 past `seconds`.
  int Stop(int signal = SIGTERM, double seconds = 10.0) {
    if (pid_ <= 0) return exitCode_;
    if (signal) kill(pid_, signal);
    const auto limit = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (std::chrono::steady_clock::now() < limit) {
      int status = 0;
      if (waitpid(pid_, &status, WNOHANG) == pid_) {
        pid_ = -1;
        return exitCode_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return -1;
  }

  std::string Out() const { return ReadWholeFile(dir.File("live.out")); }
  std::string Err() const { return ReadWholeFile(dir.File("live.err")); }

  TempDir dir;

 private:
  pid_t pid_ = -1;
  int exitCode_ = -1;
};

// Semitones from `expected` to `measured`.
inline double Semitones(double measured, double expected) {
  return 12.0 * std::log2(measured / expected);
}

// The sine bank's pitch for `key`: 440.1 Hz at its root, key 69.
inline double SineFrequency(int key) {
  return 22050.0 * 10 / 501 * std::pow(2.0, (key - 69) / 12.0);
}

// The bytes of each --dump line: the hex pairs after the time, up to the name.
inline std::vector<std::vector<uint8_t>> DumpedBytes(const std::string& out) {
  std::vector<std::vector<uint8_t>> messages;
  std::istringstream lines(out);
  std::string line;
  while (std::getline(lines, line)) {
    std::istringstream words(line);
    std::string time, word;
    words >> time;
    if (time.empty() || !std::isdigit(static_cast<unsigned char>(time[0]))) continue;
    std::vector<uint8_t> bytes;
    while (words >> word && word.size() == 2 &&
           std::isxdigit(static_cast<unsigned char>(word[0])) &&
           std::isxdigit(static_cast<unsigned char>(word[1]))) {
      bytes.push_back(static_cast<uint8_t>(std::stoi(word, nullptr, 16)));
    }
    messages.push_back(bytes);
  }
  return messages;
}
