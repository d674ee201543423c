// A scripted host of quavelox.dll, run under Wine by the Windows tests. Each argument names a
// part to run (parts.h); the program exits 1 when any part's transcript differs from the
// expected one, or its checks fail.
//   host_session bank lifecycle midifile settings ini no-server play
//   host_session analyse CAPTURE.wav
#include <windows.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <functional>
#include <map>

#include "support/fixture_bank.h"
#include "win32/host/parts.h"

FixtureBank SineBank() {
  constexpr int kLoop = 501;
  const double pi = std::acos(-1.0);
  std::vector<int16_t> wave;
  for (int i = 0; i <= kLoop; ++i) {
    wave.push_back(static_cast<int16_t>(std::lround(12000 * std::sin(2 * pi * 10 * i / kLoop))));
  }
  FixtureBank bank;
  const uint32_t start = bank.AddSamples(wave);
  bank.AddProgram(0, {LoopedRegion(start, 0, kLoop - 1, 69)});  // loop ends inclusive
  return bank;
}

bool LoadOrSay(QuaveloxDll* dll, const std::string& path) {
  std::string error;
  if (dll->Load(path, &error)) return true;
  std::printf("%s\n", error.c_str());
  return false;
}

namespace {

// A crash on any thread (a tick of a leaked timer running into the freed DLL) fails the run
// with a message, instead of starting Wine's debugger, whose exit code would hide it.
LONG WINAPI ReportCrash(EXCEPTION_POINTERS* info) {
  std::printf("crashed: exception 0x%08lx at %p\n", info->ExceptionRecord->ExceptionCode,
              info->ExceptionRecord->ExceptionAddress);
  std::fflush(stdout);
  TerminateProcess(GetCurrentProcess(), 3);
  return EXCEPTION_EXECUTE_HANDLER;
}

}  // namespace

int main(int argc, char** argv) {
  SetUnhandledExceptionFilter(ReportCrash);
  const std::string dll = ProgramDirectory() + "\\quavelox.dll";
  const std::map<std::string, std::function<bool()>> parts = {
      {"bank", [&] { return RunBankPart(dll); }},
      {"lifecycle", [&] { return RunLifecyclePart(dll); }},
      {"midifile", [&] { return RunMidiFilePart(dll); }},
      {"settings", [&] { return RunSettingsPart(dll); }},
      {"ini", [] { return RunIniPart(); }},
      {"no-server", [&] { return RunNoServerPart(dll); }},
      {"play", [&] { return RunPlayPart(dll); }},
  };
  if (argc < 2) {
    std::printf("usage: host_session PART... | host_session analyse CAPTURE.wav\n");
    return 2;
  }
  if (std::strcmp(argv[1], "analyse") == 0) {
    if (argc != 3) return 2;
    return RunAnalysePart(argv[2]) ? 0 : 1;
  }
  bool ok = true;
  for (int i = 1; i < argc; ++i) {
    auto part = parts.find(argv[i]);
    if (part == parts.end()) {
      std::printf("no part named %s\n", argv[i]);
      return 2;
    }
    ok = part->second() && ok;
  }
  std::fflush(stdout);
  return ok ? 0 : 1;
}
