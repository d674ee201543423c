// The threads part: the Linux suite's four host threads (support/four_host_threads.h) on the
// real DLL, every export bound by its decorated name, while the multimedia timer ticks and the
// system's device plays through the sound server. No crash (main reports one as a failure), no
// thread left hanging, no call past the watchdog's bound, and no multimedia call handed a block
// the DLL had released.
#include <windows.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <iterator>
#include <thread>
#include <vector>

#include "support/four_host_threads.h"
#include "win32/host/parts.h"

namespace {

// Each thread's rounds: a few seconds on a quiet machine, every real device open among them.
constexpr int kRounds = 2000;
// A thread not back by then hangs; the process can't join it, so it ends here.
constexpr auto kHangDeadline = std::chrono::seconds(90);

}  // namespace

bool RunThreadsPart(const std::string& dllPath) {
  SineBankSession session;
  QuaveloxDll& dll = session.dll;
  if (!WaitForSoundDevice() || !LoadOrSay(&dll, dllPath)) return false;
  session.dir.Write("song.mid", std::vector<unsigned char>(std::begin(kHostThreadSong),
                                                           std::end(kHostThreadSong)));
  const std::string song = session.dir.File("song.mid");
  if (dll.LoadDls() != 1) {
    std::printf("threads: LoadDls failed\n");
    return false;
  }
  dll.StartMidi();

  HostCallWatch watch;
  std::atomic<int> back{0};
  const auto began = std::chrono::steady_clock::now();
  std::vector<std::thread> hosts;
  for (int t = 0; t < kHostThreads; ++t) {
    hosts.emplace_back([&, t] {
      RunHostThread(dll, t, kRounds, song, &watch);
      back.fetch_add(1);
    });
  }
  while (back.load() < kHostThreads) {
    if (std::chrono::steady_clock::now() - began > kHangDeadline) {
      std::printf("threads: FAILED: %d of %d host threads not back after %lld s\n",
                  kHostThreads - back.load(), kHostThreads,
                  static_cast<long long>(kHangDeadline.count()));
      std::fflush(stdout);
      TerminateProcess(GetCurrentProcess(), 4);
    }
    Sleep(50);
  }
  for (std::thread& t : hosts)
    t.join();
  const std::chrono::duration<double> took = std::chrono::steady_clock::now() - began;
  dll.StopMidi();
  dll.UnloadDls();

  bool ok = true;
  size_t lines = 0, opens = 0, gaveUp = 0;
  for (const std::string& line : TakeEvents()) {
    ++lines;
    opens += line.rfind("  waveOutOpen(", 0) == 0;
    gaveUp += line.find("WaveOut Open Error") != std::string::npos;
    if (line.find(" of a released block") != std::string::npos) {
      if (ok) std::printf("threads: FAILED: the DLL handed a released block to the system:\n");
      std::printf("  %s\n", line.c_str());
      ok = false;
    }
  }
  std::printf(
      "threads: %llu calls in %.1f s, the longest %.1f ms; %zu system calls recorded, %zu device "
      "opens, %zu open errors shown\n",
      static_cast<unsigned long long>(watch.calls.load()), took.count(),
      watch.longestUs.load() / 1000.0, lines, opens, gaveUp);
  if (watch.longestUs.load() >= kLongestHostCallUs) {
    std::printf("threads: FAILED: a call took longer than %.0f ms\n", kLongestHostCallUs / 1000.0);
    ok = false;
  }
  dll.Unload();
  return ok;
}
