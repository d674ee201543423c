// A scripted host of quavelox.dll, run under Wine by the Windows tests. Each argument names a
// part to run (parts.h); the program exits 1 when any part's transcript differs from the
// expected one, or its checks fail.
//   host_session bank lifecycle midifile settings ini no-server play stalled-server
//                server-comes-back unload-while-playing free-while-playing threads file-names
//   host_session analyse CAPTURE.wav
//   host_session package UNPACKED-DIRECTORY
#include <windows.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <functional>
#include <map>

#include "support/fixture_bank.h"
#include "win32/crash_report.h"
#include "win32/host/parts.h"

SineBankSession::SineBankSession() : cwd((SineBank().WriteTo(dir.path()), dir.path())) {}

double SineBankSession::LoadAndStart() {
  t.Add("LoadDls() = " + std::to_string(dll.LoadDls()));
  t.AddNotices();
  const auto before = std::chrono::steady_clock::now();
  dll.StartMidi();
  const std::chrono::duration<double> took = std::chrono::steady_clock::now() - before;
  t.Add("StartMidi()");
  t.AddNotices();  // "WaveOut Open Error" when no device opened
  return took.count();
}

bool LoadOrSay(QuaveloxDll* dll, const std::string& path) {
  std::string error;
  if (dll->Load(path, &error)) return true;
  std::printf("%s\n", error.c_str());
  return false;
}

bool WaitForSoundDevice() {
  WAVEFORMATEX format{};
  format.wFormatTag = WAVE_FORMAT_PCM;
  format.nChannels = 2;
  format.nSamplesPerSec = 22050;
  format.nBlockAlign = 4;
  format.nAvgBytesPerSec = 22050 * 4;
  format.wBitsPerSample = 16;
  for (int attempt = 0; attempt < 100; ++attempt) {
    HWAVEOUT device;
    if (waveOutOpen(&device, WAVE_MAPPER, &format, 0, 0, CALLBACK_NULL) == MMSYSERR_NOERROR) {
      waveOutClose(device);
      return true;
    }
    Sleep(100);
  }
  std::printf("the host's own wave-out device never opened on the sound server\n");
  return false;
}

int main(int argc, char** argv) {
  ReportCrashesAsFailures();  // a tick of a leaked timer running into the freed DLL
  const std::string dll = ProgramDirectory() + "\\quavelox.dll";
  const std::map<std::string, std::function<bool()>> parts = {
      {"bank", [&] { return RunBankPart(dll); }},
      {"lifecycle", [&] { return RunLifecyclePart(dll); }},
      {"midifile", [&] { return RunMidiFilePart(dll); }},
      {"settings", [&] { return RunSettingsPart(dll); }},
      {"ini", [] { return RunIniPart(); }},
      {"no-server", [&] { return RunNoServerPart(dll); }},
      {"play", [&] { return RunPlayPart(dll); }},
      {"stalled-server", [&] { return RunStalledServerPart(dll); }},
      {"server-comes-back", [&] { return RunServerComesBackPart(dll); }},
      {"unload-while-playing", [&] { return RunUnloadWhilePlayingPart(dll); }},
      {"free-while-playing", [&] { return RunFreeWhilePlayingPart(dll); }},
      {"threads", [&] { return RunThreadsPart(dll); }},
      {"file-names", [&] { return RunFileNamesPart(dll); }},
  };
  if (argc < 2) {
    std::printf("usage: host_session PART... | analyse CAPTURE.wav | package DIRECTORY\n");
    return 2;
  }
  if (std::strcmp(argv[1], "analyse") == 0 || std::strcmp(argv[1], "package") == 0) {
    if (argc != 3) return 2;
    const bool ok = argv[1][0] == 'a' ? RunAnalysePart(argv[2]) : RunPackagePart(argv[2]);
    return ok ? 0 : 1;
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
