// The file-names part: ReadMidiFile refuses what is not a plain disk file before it opens
// anything. Device names (reserved names in any case and with any extension, "\\.\" and "\\?\"
// paths) reach neither CreateFileA nor GetFileAttributesA: opening a serial port or a raw disk
// has effects of its own. A directory is refused by its attributes, unopened. A plain file
// opens, so the recorders are seen to work.
#include <windows.h>

#include "win32/host/kernel32_calls.h"
#include "win32/host/parts.h"

namespace {

struct NameCase {
  const char* name;
  int32_t result;
  const char* reached;  // what the DLL asked of the file system
};

const NameCase kCases[] = {
    {"song.mid", 1, "opened"},
    {"songs", 0, "attributes only"},  // a directory
    {"NUL", 0, "nothing"},
    {"nul", 0, "nothing"},
    {"COM1", 0, "nothing"},
    {"com9.mid", 0, "nothing"},
    {"LPT1", 0, "nothing"},
    {"CON", 0, "nothing"},
    {"PRN.txt", 0, "nothing"},
    {"AUX", 0, "nothing"},
    {"CONIN$", 0, "nothing"},
    {"CONOUT$", 0, "nothing"},
    {"COM1:", 0, "nothing"},
    {"NUL .mid", 0, "nothing"},
    {"C:\\windows\\NUL", 0, "nothing"},
    {"songs/COM2", 0, "nothing"},
    {"\\\\.\\PhysicalDrive0", 0, "nothing"},
    {"\\\\.\\C:", 0, "nothing"},
    {"\\\\.\\COM1", 0, "nothing"},
    {"//./C:", 0, "nothing"},
    {"\\\\?\\GLOBALROOT\\Device\\Null", 0, "nothing"},
    {"\\??\\C:\\windows\\win.ini", 0, "nothing"},
};

std::string Reached(const std::vector<std::string>& calls) {
  bool opened = false, attributes = false;
  for (const std::string& call : calls) {
    opened = opened || call.rfind("CreateFileA(", 0) == 0;
    attributes = attributes || call.rfind("GetFileAttributesA(", 0) == 0;
  }
  return opened ? "opened" : attributes ? "attributes only" : "nothing";
}

}  // namespace

bool RunFileNamesPart(const std::string& dllPath) {
  TempDir dir;
  dir.Write("song.mid", kOneNoteSong);
  CreateDirectoryA(dir.File("songs").c_str(), nullptr);
  ScopedWorkingDirectory cwd(dir.path());
  Transcript t;
  QuaveloxDll dll;
  if (!LoadOrSay(&dll, dllPath)) return false;
  std::vector<std::string> expected;
  TakeFileCalls();
  for (const NameCase& c : kCases) {
    const int32_t read = dll.ReadMidiFile(c.name);
    t.Add(std::string("ReadMidiFile(") + c.name + ") = " + std::to_string(read) + ", reached " +
          Reached(TakeFileCalls()));
    expected.push_back(std::string("ReadMidiFile(") + c.name + ") = " + std::to_string(c.result) +
                       ", reached " + c.reached);
    t.AddNotices();
    expected.push_back("  debug \"Hello.\\n\"");
  }
  dll.UnloadDls();
  dll.Unload();
  return SameTranscript("file-names", t.lines(), expected);
}
