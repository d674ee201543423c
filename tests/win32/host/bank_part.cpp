// The bank part: each load failure of the message table that a file can cause, with its text
// and caption, and where a bank is found.
#include <windows.h>

#include <functional>

#include "support/fixture_bank.h"
#include "support/temp_dir.h"
#include "win32/host/parts.h"

namespace {

// One program and one drum play the same eight samples. Each call builds the bank anew, so bytes
// damaged by one case stay out of the next.
FixtureBank SmallBank() {
  FixtureBank bank;
  const uint32_t start = bank.AddSamples({0, 1000, 2000, 1000, 0, -1000, -2000, -1000});
  bank.AddProgram(0, {LoopedRegion(start, 0, 7, 60)});
  bank.AddDrum(36, OneShotRegion(start, 7, 36));
  return bank;
}

void WriteTable(const TempDir& dir, std::vector<uint8_t> bytes) {
  dir.Write("DLSTable.DAT", std::vector<unsigned char>(bytes.begin(), bytes.end()));
}

void WriteWave(const TempDir& dir) {
  const std::vector<uint8_t> bytes = SmallBank().WaveBytes();
  dir.Write("DLSWave.dat", std::vector<unsigned char>(bytes.begin(), bytes.end()));
}

struct BankCase {
  const char* name;
  std::function<void(const TempDir&)> write;  // into the current directory
};

// The cases run in this order in one loaded DLL, and kExpected lists their lines in the same
// order, so a new case needs its lines at the matching place.
const BankCase kCases[] = {
    {"no bank files", [](const TempDir&) {}},
    {"negative instrument count",
     [](const TempDir& d) {
       std::vector<uint8_t> table = SmallBank().TableBytes();
       // Two 0xFF bytes read as a signed 16-bit number give -1.
       table[kInstrumentCountOffset] = 0xFF;
       table[kInstrumentCountOffset + 1] = 0xFF;
       WriteTable(d, table);
       WriteWave(d);
     }},
    {"table cut in the key-track data",
     [](const TempDir& d) {
       std::vector<uint8_t> table = SmallBank().TableBytes();
       // The cut falls 100 bytes past KeyTrackOffset(1): what comes before it is intact, so the
       // load has to get past the earlier reads and fail at this one.
       table.resize(KeyTrackOffset(1) + 100);
       WriteTable(d, table);
       WriteWave(d);
     }},
    {"table cut in the drum records",
     [](const TempDir& d) {
       std::vector<uint8_t> table = SmallBank().TableBytes();
       table.resize(DrumRecordsOffset(1) + 10);
       WriteTable(d, table);
       WriteWave(d);
     }},
    {"no sample file", [](const TempDir& d) { WriteTable(d, SmallBank().TableBytes()); }},
    {"empty sample file",
     [](const TempDir& d) {
       WriteTable(d, SmallBank().TableBytes());
       // The file exists but holds nothing, so the expected box is the allocation one under
       // "Quavelle", where the missing file above gives an open error under "MIDI File Parser".
       d.Write("DLSWave.dat", std::vector<unsigned char>());
     }},
    {"whole bank", [](const TempDir& d) { SmallBank().WriteTo(d.path()); }},
};

// LoadDls and UnloadDls in a current directory the case filled.
void LoadIn(QuaveloxDll& dll, Transcript& t, const char* name,
            const std::function<void(const TempDir&)>& write) {
  TempDir dir;
  write(dir);
  // Entered once `write` has filled the directory, and left before `dir` is destroyed, since
  // locals go in reverse order.
  ScopedWorkingDirectory cwd(dir.path());
  t.Add(std::string("[") + name + "] LoadDls() = " + std::to_string(dll.LoadDls()));
  t.AddNotices();
  // Runs after a failed load too: the expected lines then show no box, while the unload of a
  // loaded bank shows "NULL".
  dll.UnloadDls();
  t.Add(std::string("[") + name + "] UnloadDls()");
  t.AddNotices();
}

const std::vector<std::string> kExpected = {
    "[no bank files] LoadDls() = 0",
    "  box \"Table File Open Error\" \"MIDI File Parser\"",
    "[no bank files] UnloadDls()",
    "[negative instrument count] LoadDls() = 0",
    "  box \"Read Instrument Data Error\" \"MIDI File Parser\"",
    "[negative instrument count] UnloadDls()",
    "[table cut in the key-track data] LoadDls() = 0",
    "  box \"Read KeyTrack Data Error\" \"MIDI File Parser\"",
    "[table cut in the key-track data] UnloadDls()",
    "[table cut in the drum records] LoadDls() = 0",
    "  box \"Read Drum Data Error\" \"MIDI File Parser\"",
    "[table cut in the drum records] UnloadDls()",
    "[no sample file] LoadDls() = 0",
    "  box \"WAVE Data File Open Error\" \"MIDI File Parser\"",
    "[no sample file] UnloadDls()",
    "[empty sample file] LoadDls() = 0",
    "  box \"Can't Alloc WaveTable Buffer\" \"Quavelle\"",
    "[empty sample file] UnloadDls()",
    "[whole bank] LoadDls() = 1",
    "[whole bank] UnloadDls()",
    "  box \"NULL\" \"NULL\"",
    // A copy of the DLL with a bank beside it.
    "[bank beside the DLL] LoadDls() = 1",
    "[bank beside the DLL] UnloadDls()",
    "  box \"NULL\" \"NULL\"",
    "[table here, bank beside the DLL] LoadDls() = 0",
    "  box \"WAVE Data File Open Error\" \"MIDI File Parser\"",
    "[table here, bank beside the DLL] UnloadDls()",
};

}  // namespace

// The "no bank files" case passes only while no bank lies beside the DLL at `dllPath`, because
// such a bank would serve an empty current directory.
bool RunBankPart(const std::string& dllPath) {
  Transcript t;
  QuaveloxDll dll;
  if (!LoadOrSay(&dll, dllPath)) return false;
  for (const BankCase& c : kCases)
    LoadIn(dll, t, c.name, c.write);
  dll.Unload();

  // The default bank beside the DLL serves any current directory that holds no table file, and a
  // table file found first is never played with the samples from beside the DLL.
  TempDir home;
  // The copy gets its own directory, so a bank can be put beside it without changing what the DLL
  // at `dllPath` finds.
  if (!CopyFileA(dllPath.c_str(), home.File("quavelox.dll").c_str(), FALSE)) {
    std::printf("bank: could not copy the DLL\n");
    return false;
  }
  SmallBank().WriteTo(home.path());
  if (!LoadOrSay(&dll, home.File("quavelox.dll"))) return false;
  LoadIn(dll, t, "bank beside the DLL", [](const TempDir&) {});
  // `home` holds samples, yet the load has to fail with the wave-file box, because the table came
  // from the current directory.
  LoadIn(dll, t, "table here, bank beside the DLL",
         [](const TempDir& d) { WriteTable(d, SmallBank().TableBytes()); });
  // Windows keeps the file of a loaded DLL from being deleted, so the copy is freed before `home`
  // goes out of scope.
  dll.Unload();
  return SameTranscript("bank", t.lines(), kExpected);
}
