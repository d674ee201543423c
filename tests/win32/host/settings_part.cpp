// The settings part: every setter and getter on the values whose clamping and rounding matter,
// and the ini file the system's profile writer leaves in the Windows directory.
#include <windows.h>

#include <cmath>
#include <fstream>
#include <iterator>

#include "win32/host/parts.h"

namespace {

std::string IniPath() {
  char dir[MAX_PATH];
  const UINT n = GetWindowsDirectoryA(dir, sizeof dir);
  return std::string(dir, n < sizeof dir ? n : 0) + "\\quavsyn.ini";
}

const std::vector<std::string> kExpected = {
    "initial: volume 1 gain 0 time 0 mute volume 0 mute reverb 0",
    "SetVolume(1.5): 1",
    "SetVolume(-0.2): 0",
    "SetVolume(nan): 0",
    "SetVolume(0.9): 0.9",
    "MuteVolume(2): 2",
    "SetReverbGain(0.29): 0.29",
    "SetReverbGain(2): 1",
    "SetReverbGain(0.57): 0.57",
    "SetReverbTime(0): 0",
    "SetReverbTime(20): 20",
    "SetReverbTime(1): 0",
    "SetReverbTime(90): 89",
    "SetReverbTime(91): 90",
    "SetReverbTime(32767): 90",
    "SetReverbTime(5000): 90",
    "SetReverbTime(-5): 0",
    "SetReverbTime(40000): 0",
    "MuteReverb(2): 2",
    "MuteReverb(1): 1",
    "after UnloadDls: volume 0.9 gain 0.57 time 0 mute volume 2 mute reverb 1",
};

// What the file must hold after those calls, in order: 0.9 is recorded as "89" and 0.57 as
// "56" (truncated from single precision), the delay as the last milliseconds written (a
// negative time and 40000, whose low 16 bits are negative, write nothing).
const std::vector<std::string> kExpectedIni = {
    "[Volume]", "Volume=89", "Mute=2", "[Reverb]", "Gain=56", "Delay=5000", "Mute=1",
};

}  // namespace

bool RunSettingsPart(const std::string& dllPath) {
  DeleteFileA(IniPath().c_str());
  Transcript t;
  QuaveloxDll dll;
  if (!LoadOrSay(&dll, dllPath)) return false;
  auto all = [&] {
    return "volume " + FloatText(dll.GetVolume()) + " gain " + FloatText(dll.GetReverbGain()) +
           " time " + std::to_string(dll.GetReverbTime()) + " mute volume " +
           std::to_string(dll.GetMuteVolume()) + " mute reverb " +
           std::to_string(dll.GetMuteReverb());
  };
  t.Add("initial: " + all());
  for (float v : {1.5f, -0.2f, std::nanf(""), 0.9f}) {
    dll.SetVolume(v);
    t.Add("SetVolume(" + FloatText(v) + "): " + FloatText(dll.GetVolume()));
  }
  dll.MuteVolume(2);
  t.Add("MuteVolume(2): " + std::to_string(dll.GetMuteVolume()));
  for (float g : {0.29f, 2.0f, 0.57f}) {
    dll.SetReverbGain(g);
    t.Add("SetReverbGain(" + FloatText(g) + "): " + FloatText(dll.GetReverbGain()));
  }
  for (int32_t ms : {0, 20, 1, 90, 91, 32767, 5000, -5, 40000}) {
    dll.SetReverbTime(ms);
    t.Add("SetReverbTime(" + std::to_string(ms) + "): " + std::to_string(dll.GetReverbTime()));
  }
  for (int32_t flag : {2, 1}) {
    dll.MuteReverb(flag);
    t.Add("MuteReverb(" + std::to_string(flag) + "): " + std::to_string(dll.GetMuteReverb()));
  }
  dll.UnloadDls();  // the settings outlive the bank
  t.Add("after UnloadDls: " + all());
  t.AddNotices();
  dll.Unload();
  return SameTranscript("settings", t.lines(), kExpected);
}

bool RunIniPart() {
  const std::string path = IniPath();
  std::ifstream in(path, std::ios::binary);
  const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // Lines end in CR-LF; blank lines between sections are the writer's to choose.
  std::vector<std::string> lines;
  bool crlf = !bytes.empty();
  size_t at = 0;
  while (at < bytes.size()) {
    size_t end = bytes.find('\n', at);
    if (end == std::string::npos) end = bytes.size();
    std::string line = bytes.substr(at, end - at);
    if (line.empty() || line.back() != '\r') {
      crlf = false;
    } else {
      line.pop_back();
    }
    if (!line.empty()) lines.push_back(line);
    at = end + 1;
  }
  if (!crlf) std::printf("ini: %s has lines that do not end in CR-LF\n", path.c_str());
  return SameTranscript("ini", lines, kExpectedIni) && crlf;
}
