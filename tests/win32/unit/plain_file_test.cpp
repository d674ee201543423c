// What the Windows backend takes for a device and never opens: reserved names and device paths by
// their text, while names that only look like them stay files; and the settings writer, which
// hands its path to the system's profile writer, refuses a device or a directory in its place.
#include <gtest/gtest.h>

#include <windows.h>
// The system's own WriteProfileString (of win.ini) is a macro that would rename ours.
#undef WriteProfileString

#include <fstream>

#include "platform/files.h"
#include "platform/profile.h"
#include "platform/win32/plain_file.h"
#include "support/settings_sandbox.h"
#include "support/temp_dir.h"

namespace {

struct NameCase {
  const char* path;
  bool device;
};

TEST(PlainFile, DeviceNamesAreToldByTheirText) {
  const NameCase cases[] = {
      // Reserved names, in any case, with an extension, a colon, trailing spaces, a directory
      // or a drive before them.
      {"NUL", true},
      {"nul", true},
      {"Con", true},
      {"PRN.txt", true},
      {"AUX.mid.bak", true},
      {"COM1", true},
      {"com0", true},
      {"LPT9.mid", true},
      {"COM\xB9", true},  // COM with a superscript one
      {"LPT\xB3.mid", true},
      {"CONIN$", true},
      {"conout$", true},
      {"COM1:", true},
      {"NUL  .mid", true},
      {"C:\\songs\\NUL", true},
      {"songs/com2.mid", true},
      {"C:NUL", true},
      // The device namespace, the object manager, and "\\?\" paths that are not files.
      {"\\\\.\\PhysicalDrive0", true},
      {"\\\\.\\C:", true},
      {"//./COM1", true},
      {"\\\\.\\pipe\\song", true},
      {"\\??\\C:\\song.mid", true},
      {"\\\\?\\GLOBALROOT\\Device\\Null", true},
      {"\\\\?\\C:", true},
      // Files whose names only look like devices.
      {"song.mid", false},
      {"NULL", false},
      {"COM10", false},
      {"LPT", false},
      {"CONSOLE.mid", false},
      {"my.NUL", false},
      {"nul_song.mid", false},
      {"NUL\\song.mid", false},
      {"C:\\songs\\song.mid", false},
      {"\\\\server\\share\\song.mid", false},
      {"\\\\?\\C:\\songs\\song.mid", false},
      {"\\\\?\\UNC\\server\\share\\song.mid", false},
  };
  for (const NameCase& c : cases)
    EXPECT_EQ(NamesADevice(c.path), c.device) << c.path;
}

TEST(PlainFile, OnlyAPlainFileOpens) {
  TempDir dir;
  dir.Write("song.mid", std::string("MThd"));
  ASSERT_TRUE(CreateDirectoryA(dir.File("songs").c_str(), nullptr));
  EXPECT_TRUE(IsPlainDiskFile(dir.File("song.mid")));
  EXPECT_FALSE(IsPlainDiskFile(dir.File("songs")));
  EXPECT_FALSE(IsPlainDiskFile(dir.File("missing.mid")));
  EXPECT_FALSE(IsPlainDiskFile(dir.File("NUL")));
  PlatformFile* file = OpenFileForReading(dir.File("song.mid").c_str());
  EXPECT_NE(file, nullptr);
  CloseFile(file);
  for (const char* refused : {"NUL", "CON", "\\\\.\\C:", "songs"}) {
    EXPECT_EQ(OpenFileForReading((dir.path() + "\\" + refused).c_str()), nullptr) << refused;
  }
}

// The sandbox is the settings directory: a bare name is written there.
TEST(PlainFile, TheSettingsWriterWritesNoDeviceOrDirectory) {
  EXPECT_TRUE(WriteProfileString("Volume", "Volume", "50", "plain.ini"));
  std::ifstream written(SandboxDirectory() + "\\plain.ini");
  EXPECT_TRUE(written.good());
  // The system's writer would open the null device (or a serial port, for COM1) and report
  // success.
  EXPECT_FALSE(WriteProfileString("Volume", "Volume", "50", "NUL"));
  EXPECT_FALSE(WriteProfileString("Volume", "Volume", "50", "nul.ini"));
  ASSERT_TRUE(CreateDirectoryA((SandboxDirectory() + "\\folder.ini").c_str(), nullptr));
  EXPECT_FALSE(WriteProfileString("Volume", "Volume", "50", "folder.ini"));
  // A file reached through the device namespace is refused with the rest of it.
  ScopedSettingsDirectory in("\\\\.\\" + SandboxDirectory());
  EXPECT_FALSE(WriteProfileString("Volume", "Volume", "50", "quavsyn.ini"));
}

}  // namespace
