// The sound parts: a held A4 played through the system's wave-out device for a recorder
// outside the process, the check of that recorder's capture, and the device failure when no
// sound server runs.
#include <windows.h>

#include <algorithm>
#include <chrono>
#include <cstdio>

#include "support/capture_analysis.h"
#include "win32/host/expected_calls.h"
#include "win32/host/kernel32_calls.h"
#include "win32/host/parts.h"

namespace {

const Lines kExpectedPlay = Joined({
    {"LoadDls() = 1", "StartMidi()"},
    FreshStartCalls(),
    {"PausePlay()"},
    PauseCalls(true),
    {"StartMidi() resumes"},
    ResumeCalls(true),
    {"StopMidi()"},
    StopCalls(true),
    {"UnloadDls()", "  box \"NULL\" \"NULL\""},
});

const Lines kExpectedNoServer = Joined({
    {"LoadDls() = 1", "StartMidi()"},
    FailedStartCalls(),
    {"MidiMessage(note on 69)", "PausePlay()"},
    PauseCalls(false),
    {"StartMidi() resumes a device that never opened"},
    ResumeCalls(false),
    {"StopMidi()"},
    StopCalls(false),
    {"StartMidi() afresh"},
    FailedStartCalls(),
    {"StopMidi()"},
    StopCalls(false),
    {"UnloadDls()", "  box \"NULL\" \"NULL\""},
});

// A server that takes the connection and never answers: each fresh start gives up on the
// device in a few seconds (its waveOutOpen, still waiting, is not seen), and a start while that
// open still waits gives up at once.
const Lines kExpectedStalledServer = Joined({
    {"LoadDls() = 1", "StartMidi()"},
    AbandonedStartCalls(),
    {"PausePlay()"},
    PauseCalls(false),
    {"StartMidi() resumes a device that never opened"},
    ResumeCalls(false),
    {"StopMidi()"},
    StopCalls(false),
    {"StartMidi() afresh while the first open still waits"},
    AbandonedStartCalls(),
    {"StopMidi()"},
    StopCalls(false),
    {"UnloadDls()", "  box \"NULL\" \"NULL\""},
});

// A server stopped (SIGSTOP) before the first start and let go once the start has given up: the
// open given up on closes the device the system then opens, and a later start opens it anew.
const Lines kExpectedServerComesBack = Joined({
    {"LoadDls() = 1", "StartMidi()"},
    AbandonedStartCalls(),
    {"the server answers again"},
    LateOpenCalls(),
    {"StopMidi()"},
    StopCalls(false),
    {"StartMidi() afresh"},
    FreshStartCalls(),
    {"StopMidi()"},
    StopCalls(true),
    {"UnloadDls()", "  box \"NULL\" \"NULL\""},
});

// The sound system's own wait for a silent server is 30 s; a start that gave up is far below.
constexpr double kStartGivesUpSeconds = 10;

}  // namespace

bool RunPlayPart(const std::string& dllPath) {
  SineBankSession session;
  QuaveloxDll& dll = session.dll;
  if (!WaitForSoundDevice() || !LoadOrSay(&dll, dllPath)) return false;
  session.LoadAndStart();
  dll.MidiMessage(NoteOn(69, 100));
  Sleep(1000);  // sound: one second of A4
  session.Step("PausePlay()", dll.PausePlay);
  Sleep(700);  // silence: paused
  session.Step("StartMidi() resumes", dll.StartMidi);
  Sleep(700);  // sound: the held note sounds on
  dll.MidiMessage(NoteOff(69));
  Sleep(400);  // the release and the ring's last lap
  session.Step("StopMidi()", dll.StopMidi);
  session.Step("UnloadDls()", dll.UnloadDls);
  dll.Unload();
  return SameTranscript("play", session.t.lines(), kExpectedPlay);
}

bool RunAnalysePart(const std::string& capturePath) {
  const std::vector<int16_t> left = ReadLeftChannel(capturePath);
  std::printf("analyse: %zu frames captured (%.2f s)\n", left.size(),
              double(left.size()) / kCaptureRate);
  if (left.size() < size_t(kCaptureRate) * 3) {
    std::printf("analyse: the capture is too short\n");
    return false;
  }
  // The note sounds at an RMS near 900; the silent sink gives exact zeros.
  constexpr double kSilence = 30, kLoud = 400;
  const std::vector<Stretch> sounding = SoundingStretches(left, kLoud / 2);
  bool ok = true;
  auto check = [&](bool condition, const char* what) {
    if (!condition) std::printf("analyse: FAILED: %s\n", what);
    ok = ok && condition;
  };
  check(sounding.size() == 2, "two sounding stretches: before the pause and after the resume");
  // Each stretch is its sleep less up to one 200 ms lap of latency; the margins leave room for
  // a loaded machine's scheduling.
  const double minimumSeconds[] = {0.6, 0.45};
  for (size_t i = 0; i < sounding.size() && i < 2; ++i) {
    const Stretch& run = sounding[i];
    const size_t count = std::min<size_t>(run.count / 2, kCaptureRate / 2);
    const size_t from = run.from + (run.count - count) / 2;
    const double frequency = StrongestFrequency(left, from, count);
    const double rms = Rms(left, from, count);
    std::printf("analyse: stretch %zu at %.2f s for %.2f s: %.2f Hz, RMS %.0f\n", i,
                double(run.from) / kCaptureRate, double(run.count) / kCaptureRate, frequency, rms);
    check(run.count >= size_t(minimumSeconds[i] * kCaptureRate), "a stretch long enough");
    check(frequency > 440 * 0.99 && frequency < 440 * 1.01, "the strongest frequency is A4");
    check(rms > kLoud, "well above silence");
  }
  check(Rms(left, 0, kCaptureRate / 10) < kSilence, "silence before the note");
  if (sounding.size() == 2) {
    const size_t gapFrom = sounding[0].from + sounding[0].count;
    const size_t gap = sounding[1].from - gapFrom;
    const double gapRms = Rms(left, gapFrom + gap / 4, gap / 2);
    std::printf("analyse: pause of %.2f s, RMS %.1f\n", double(gap) / kCaptureRate, gapRms);
    check(gap >= size_t(kCaptureRate * 0.4), "a pause long enough");
    check(gapRms < kSilence, "silence while paused");
  }
  return ok;
}

bool RunNoServerPart(const std::string& dllPath) {
  SineBankSession session;
  QuaveloxDll& dll = session.dll;
  if (!LoadOrSay(&dll, dllPath)) return false;
  std::printf("no-server: StartMidi returned after %.3f s\n", session.LoadAndStart());
  session.Step("MidiMessage(note on 69)", [&] { dll.MidiMessage(NoteOn(69, 100)); });
  Sleep(200);  // ticks run and render nothing
  session.Step("PausePlay()", dll.PausePlay);
  session.Step("StartMidi() resumes a device that never opened", dll.StartMidi);
  session.Step("StopMidi()", dll.StopMidi);
  session.Step("StartMidi() afresh", dll.StartMidi);
  session.Step("StopMidi()", dll.StopMidi);
  session.Step("UnloadDls()", dll.UnloadDls);
  dll.Unload();
  return SameTranscript("no-server", session.t.lines(), kExpectedNoServer);
}

bool RunStalledServerPart(const std::string& dllPath) {
  SineBankSession session;
  QuaveloxDll& dll = session.dll;
  if (!LoadOrSay(&dll, dllPath)) return false;
  bool ok = true;
  auto check = [&ok](double seconds, const char* what) {
    std::printf("stalled-server: %s returned after %.3f s\n", what, seconds);
    if (seconds >= kStartGivesUpSeconds) {
      std::printf("stalled-server: FAILED: %s waited on the silent server\n", what);
      ok = false;
    }
  };
  check(session.LoadAndStart(), "the first StartMidi");
  Sleep(200);  // ticks run and render nothing
  session.Step("PausePlay()", dll.PausePlay);
  session.Step("StartMidi() resumes a device that never opened", dll.StartMidi);
  session.Step("StopMidi()", dll.StopMidi);
  const auto before = std::chrono::steady_clock::now();
  session.Step("StartMidi() afresh while the first open still waits", dll.StartMidi);
  check(std::chrono::duration<double>(std::chrono::steady_clock::now() - before).count(),
        "the second fresh StartMidi");
  session.Step("StopMidi()", dll.StopMidi);
  session.Step("UnloadDls()", dll.UnloadDls);
  dll.Unload();
  return SameTranscript("stalled-server", session.t.lines(), kExpectedStalledServer) && ok;
}

bool RunServerComesBackPart(const std::string& dllPath) {
  // The script that stops the server lets it go once this file is there.
  char marker[MAX_PATH];
  const DWORD n = GetEnvironmentVariableA("QUAVELOX_GAVE_UP_FILE", marker, sizeof marker);
  if (n == 0 || n >= sizeof marker) {
    std::printf("server-comes-back: QUAVELOX_GAVE_UP_FILE is not set\n");
    return false;
  }
  SineBankSession session;
  Transcript& t = session.t;
  QuaveloxDll& dll = session.dll;
  if (!LoadOrSay(&dll, dllPath)) return false;
  const double took = session.LoadAndStart();
  std::printf("server-comes-back: StartMidi returned after %.3f s\n", took);
  bool ok = took < kStartGivesUpSeconds;
  if (!ok) std::printf("server-comes-back: FAILED: StartMidi waited on the stopped server\n");
  const HANDLE file = CreateFileA(marker, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    std::printf("server-comes-back: could not write %s\n", marker);
    return false;
  }
  CloseHandle(file);
  // The open given up on gets its answer now, on its own thread.
  t.Add("the server answers again");
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(40);
  bool closed = false;
  while (!closed && std::chrono::steady_clock::now() < deadline) {
    Sleep(50);
    for (const std::string& line : TakeEvents()) {
      t.Add(line);
      closed = closed || line == "  waveOutClose";
    }
  }
  // The open's thread lets the next open in only as it ends, just after its close.
  if (!WaitForDllThreads(40000)) {
    std::printf("server-comes-back: FAILED: the given-up open's thread did not end\n");
    ok = false;
  }
  session.Step("StopMidi()", dll.StopMidi);
  session.Step("StartMidi() afresh", dll.StartMidi);
  Sleep(200);
  session.Step("StopMidi()", dll.StopMidi);
  session.Step("UnloadDls()", dll.UnloadDls);
  dll.Unload();
  return SameTranscript("server-comes-back", t.lines(), kExpectedServerComesBack) && ok;
}
