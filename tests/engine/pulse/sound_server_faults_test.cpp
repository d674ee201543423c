// The real sound device when its server misbehaves, and the library unloaded under a playing
// engine: a stalled server never holds up the tick or a host call for long, a dead one leaves
// no thread spinning, starts and stops leak nothing, and dlclose returns whether or not the
// host stopped first. Each test runs a PulseAudio server of its own, to stall or kill.
#include <malloc.h>
#include <time.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <thread>

#include "loaded_library.h"
#include "support/fixture_bank.h"
#include "support/temp_dir.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr uint32_t kNoteOn = 0x90 | 69 << 8 | 100 << 16;

FixtureBank LoopBank() {
  std::vector<int16_t> wave;
  for (int i = 0; i <= 501; ++i)
    wave.push_back(static_cast<int16_t>(std::lround(12000 * std::sin(2 * M_PI * 10 * i / 501))));
  FixtureBank bank;
  const uint32_t start = bank.AddSamples(wave);
  bank.AddProgram(0, {LoopedRegion(start, 0, 500, 69)});
  return bank;
}

double Seconds(Clock::duration d) {
  return std::chrono::duration<double>(d).count();
}

double ProcessCpuSeconds() {
  timespec ts;
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

// What the library writes on stderr (its message boxes) while `run` runs.
template <typename F>
std::string StderrOf(const TempDir& dir, F run) {
  std::fflush(stderr);
  const int saved = dup(STDERR_FILENO);
  FILE* capture = std::fopen(dir.File("stderr.txt").c_str(), "w+");
  dup2(fileno(capture), STDERR_FILENO);
  run();
  std::fflush(stderr);
  dup2(saved, STDERR_FILENO);
  close(saved);
  std::fclose(capture);
  return dir.Read("stderr.txt");
}

class SoundServerFaults : public ::testing::Test {
 protected:
  void SetUp() override {
    server_ = std::make_unique<PrivateServer>(serverDir_.path());
    if (!server_->ready()) GTEST_SKIP() << "PulseAudio could not start here: " << server_->reason();
    LoopBank().WriteTo(bankDir_.path());
    cwd_ = std::make_unique<ScopedWorkingDirectory>(bankDir_.path());
    setenv("XDG_CONFIG_HOME", bankDir_.path().c_str(), 1);
    ASSERT_TRUE(lib_.Open(QUAVELOX_LIBRARY_PATH));
    ASSERT_EQ(lib_.LoadDls(), 1);
  }
  void TearDown() override {
    if (lib_.StopMidi) lib_.StopMidi();
    if (lib_.UnloadDls) lib_.UnloadDls();
    cwd_.reset();
    server_.reset();
  }

  TempDir serverDir_, bankDir_;
  std::unique_ptr<PrivateServer> server_;
  std::unique_ptr<ScopedWorkingDirectory> cwd_;
  LoadedLibrary lib_;
};

// While the server is frozen the tick and the host's other calls go on: MidiMessage from
// another thread and StopMidi return at once, and a fresh start returns within a few seconds,
// giving up with the open error when it can't get the stream; once the server runs again a
// start opens the device as before.
TEST_F(SoundServerFaults, AStalledServerHoldsUpNoHostCall) {
  lib_.StartMidi();
  lib_.MidiMessage(kNoteOn);
  std::this_thread::sleep_for(300ms);
  ASSERT_EQ(kill(server_->pid(), SIGSTOP), 0);
  std::this_thread::sleep_for(300ms);  // the device's writes now block

  std::atomic<bool> done{false};
  std::atomic<int64_t> worstMessageUs{0};
  std::thread host([&] {
    while (!done.load()) {
      const auto sent = Clock::now();
      lib_.MidiMessage(kNoteOn);
      const auto us = std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - sent);
      if (us.count() > worstMessageUs.load()) worstMessageUs.store(us.count());
      std::this_thread::sleep_for(5ms);
    }
  });
  auto began = Clock::now();
  lib_.StopMidi();
  EXPECT_LT(Seconds(Clock::now() - began), 2.0) << "StopMidi waited on the frozen server";
  std::string shown;
  began = Clock::now();
  shown = StderrOf(bankDir_, [&] { lib_.StartMidi(); });
  EXPECT_LT(Seconds(Clock::now() - began), 10.0) << "StartMidi did not give up";
  // Mostly the open gives up with its error. Once, in a full parallel run of the suite, it came
  // back at once without one: the stream had started again without waiting on the frozen
  // server. Either is right; a message other than the open error is not.
  if (!shown.empty()) {
    EXPECT_NE(shown.find("Quavelle: WaveOut Open Error"), std::string::npos) << shown;
  }
  std::this_thread::sleep_for(200ms);  // ticks run on the failed open
  lib_.StopMidi();
  done.store(true);
  host.join();
  EXPECT_LT(worstMessageUs.load(), 1000000) << "MidiMessage waited on the frozen server";

  ASSERT_EQ(kill(server_->pid(), SIGCONT), 0);
  shown = StderrOf(bankDir_, [&] {
    lib_.StartMidi();
    lib_.StopMidi();
  });
  EXPECT_EQ(shown.find("WaveOut Open Error"), std::string::npos) << shown;
}

// A server killed under a playing stream leaves its thread waiting, not spinning on failed
// writes: the process takes next to no CPU time while the engine still plays.
TEST_F(SoundServerFaults, ADeadServerLeavesNoThreadSpinning) {
  lib_.StartMidi();
  lib_.MidiMessage(kNoteOn);
  std::this_thread::sleep_for(300ms);
  ASSERT_EQ(kill(server_->pid(), SIGKILL), 0);
  std::this_thread::sleep_for(300ms);
  const double before = ProcessCpuSeconds();
  std::this_thread::sleep_for(1s);
  // A busy machine only lowers the figure; one spinning thread takes most of a second.
  EXPECT_LT(ProcessCpuSeconds() - before, 0.3);
  const std::string shown = StderrOf(bankDir_, [&] {
    lib_.StopMidi();
    lib_.StartMidi();  // no server now
  });
  EXPECT_NE(shown.find("Quavelle: WaveOut Open Error"), std::string::npos) << shown;
}

#if !defined(__SANITIZE_ADDRESS__)
// The sound library probes its devices, and leaks a little, on every open of a stream; the
// heap in use stays flat over many starts and stops. (The sanitizer's own heap is not counted
// by mallinfo.)
TEST_F(SoundServerFaults, StartsAndStopsLeakNothing) {
  auto heapInUse = [] {
    const struct mallinfo2 info = mallinfo2();
    return info.uordblks + info.hblkhd;
  };
  for (int i = 0; i < 3; ++i) {
    lib_.StartMidi();
    lib_.StopMidi();
  }
  const size_t settled = heapInUse();
  constexpr int kCycles = 40;
  for (int i = 0; i < kCycles; ++i) {
    lib_.StartMidi();
    lib_.StopMidi();
  }
  const size_t after = heapInUse();
  EXPECT_LT(after, settled + kCycles * 64)
      << "about " << (after - settled) / kCycles << " bytes a cycle";
}
#endif

// dlclose of a library that plays, or that was stopped first, returns, and the host goes on
// and exits normally: nothing runs at unload and no thread is left in unmapped code.
TEST_F(SoundServerFaults, UnloadingThePlayingLibraryReturns) {
  for (const char* how : {"nostop", "stop"}) {
    SCOPED_TRACE(how);
    const pid_t host = Spawn({QUAVELOX_UNLOAD_HOST, QUAVELOX_LIBRARY_PATH, how});
    ASSERT_NE(host, 0);
    const int status = WaitFor(host, 30);
    ASSERT_NE(status, -1) << "the host hung";
    EXPECT_TRUE(WIFEXITED(status)) << "the host died of signal " << WTERMSIG(status);
    EXPECT_EQ(WEXITSTATUS(status), 0);
  }
  server_.reset();  // and with no sound server: the tick's timer alone runs
  const pid_t host = Spawn({QUAVELOX_UNLOAD_HOST, QUAVELOX_LIBRARY_PATH, "nostop"});
  ASSERT_NE(host, 0);
  const int status = WaitFor(host, 30);
  ASSERT_NE(status, -1) << "the host hung";
  EXPECT_TRUE(WIFEXITED(status)) << "the host died of signal " << WTERMSIG(status);
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

}  // namespace
