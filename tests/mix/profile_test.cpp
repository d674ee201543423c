// The settings-file writer: exact file contents after each edit, preservation of every other
// line, line-end forms, long lines, atomic replacement and the failures it must survive.
#include "platform/profile.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <future>
#include <string>

#include "platform/profile_edit.h"
#include "platform/virtual.h"
#include "support/settings_sandbox.h"

namespace {

// Compares files byte for byte after edits, mostly from one table of text before, entry and text
// after. That table runs three ways: through WriteProfileString on real files, through the scan
// alone with different feeds, and over its own results, which must then need no change. A scan
// goes Begin, any number of Feeds, then Finish, whose ProfileEdit keeps the bytes before insertAt,
// puts in text and goes on from resumeAt. The remaining tests check what text can't show, such as
// inodes, modes, links, leftover files, environment variables and competing processes.
constexpr char kName[] = "test.ini";

struct Entry {
  const char* section;
  const char* key;
  const char* value;
};

// One edit. `before` is also fed to the scan as it stands, so the no-file marker is simply an
// eight-byte line in the chunk test.
struct EditCase {
  const char* what;
  std::string before;  // "<absent>": no file
  Entry entry;
  std::string after;
};

std::string Repeat(char c, size_t n) {
  return std::string(n, c);
}

// These strings must stay above kEditCases: globals of one source file are initialized in order of
// definition, and the table copies them and keeps pointers into kLongNumber.
const std::string kLongComment = "; " + Repeat('x', 200000);
const std::string kLongValue = "Other=" + Repeat('v', 5000);
const std::string kLongSection = "[" + Repeat('s', 5000) + "]";
// Blanks after '=' that run on past the bytes a line is classified from.
const std::string kLongBlanks = Repeat(' ', 700) + Repeat('\t', 400);
// Set against itself and against a file value with one more 7, so 3000 matching bytes aren't
// enough to call the value unchanged.
const std::string kLongNumber = Repeat('7', 3000);

// A replacement keeps everything up to the value, including blanks after '=', and drops blanks
// behind it: "  volume =  5  " becomes "  volume =  6". A new key goes after the section's last
// entry, ahead of blank lines and comments that lead to the next section. Added lines take the
// file's CR-LF or LF form. If the last line had no line end, an inserted key has none either,
// while a new section always ends with one. A form feed after '=' belongs to the value, unlike
// spaces and tabs.
const EditCase kEditCases[] = {
    {"new file", "<absent>", {"Volume", "Volume", "100"}, "[Volume]\nVolume=100\n"},
    {"empty file", "", {"Volume", "Volume", "100"}, "[Volume]\nVolume=100\n"},
    {"replace value",
     "[Volume]\nVolume=5\nMute=0\n",
     {"Volume", "Volume", "89"},
     "[Volume]\nVolume=89\nMute=0\n"},
    {"replace keeps spacing and key spelling",
     "[Volume]\n  volume =  5  \n",
     {"Volume", "Volume", "6"},
     "[Volume]\n  volume =  6\n"},
    {"empty value", "[Volume]\nVolume=\n", {"Volume", "Volume", "1"}, "[Volume]\nVolume=1\n"},
    {"section name case and blanks",
     "[ volume ]\nVolume=5\n",
     {"Volume", "Volume", "7"},
     "[ volume ]\nVolume=7\n"},
    {"first of duplicate keys",
     "[Volume]\nVolume=1\nVolume=2\n",
     {"Volume", "Volume", "3"},
     "[Volume]\nVolume=3\nVolume=2\n"},
    {"missing key after last entry, before blank lines and next section",
     "[Volume]\nVolume=5\n\n; about reverb\n[Reverb]\nGain=1\n",
     {"Volume", "Mute", "1"},
     "[Volume]\nVolume=5\nMute=1\n\n; about reverb\n[Reverb]\nGain=1\n"},
    {"missing key in empty section",
     "[Volume]\n[Reverb]\n",
     {"Volume", "Mute", "1"},
     "[Volume]\nMute=1\n[Reverb]\n"},
    {"missing section appended after a blank line",
     "[Volume]\nVolume=5\n",
     {"Reverb", "Gain", "50"},
     "[Volume]\nVolume=5\n\n[Reverb]\nGain=50\n"},
    {"missing section after trailing blank line",
     "[Volume]\nVolume=5\n\n",
     {"Reverb", "Gain", "50"},
     "[Volume]\nVolume=5\n\n[Reverb]\nGain=50\n"},
    {"keys before any section are not the section's",
     "Volume=9\n[Other]\nVolume=8\n",
     {"Volume", "Volume", "1"},
     "Volume=9\n[Other]\nVolume=8\n\n[Volume]\nVolume=1\n"},
    {"commented-out key is not the key",
     "[Volume]\n;Volume=9\n# Volume=8\n",
     {"Volume", "Volume", "1"},
     "[Volume]\n;Volume=9\n# Volume=8\nVolume=1\n"},
    {"CRLF replace",
     "[Volume]\r\nVolume=5\r\nMute=0\r\n",
     {"Volume", "Volume", "6"},
     "[Volume]\r\nVolume=6\r\nMute=0\r\n"},
    {"CRLF insert",
     "[Volume]\r\nVolume=5\r\n",
     {"Volume", "Mute", "1"},
     "[Volume]\r\nVolume=5\r\nMute=1\r\n"},
    {"CRLF new section",
     "[Volume]\r\nVolume=5\r\n",
     {"Reverb", "Gain", "5"},
     "[Volume]\r\nVolume=5\r\n\r\n[Reverb]\r\nGain=5\r\n"},
    {"no trailing newline, replace",
     "[Volume]\nVolume=5",
     {"Volume", "Volume", "6"},
     "[Volume]\nVolume=6"},
    {"no trailing newline, insert",
     "[Volume]\nVolume=5",
     {"Volume", "Mute", "1"},
     "[Volume]\nVolume=5\nMute=1"},
    {"no trailing newline, header only", "[Volume]", {"Volume", "Mute", "1"}, "[Volume]\nMute=1"},
    {"no trailing newline, new section",
     "[Volume]\nVolume=5",
     {"Reverb", "Gain", "5"},
     "[Volume]\nVolume=5\n\n[Reverb]\nGain=5\n"},
    {"CRLF without trailing newline",
     "[Volume]\r\nVolume=5",
     {"Volume", "Mute", "1"},
     "[Volume]\r\nVolume=5\r\nMute=1"},
    {"dangling CR at the end completes its line break",
     "[Volume]\r",
     {"Volume", "Mute", "1"},
     "[Volume]\r\nMute=1"},
    {"dangling CR before a new section",
     "[Other]\r",
     {"Reverb", "Gain", "5"},
     "[Other]\r\n\n[Reverb]\nGain=5\n"},
    {"lone CR stays inside its line",
     "[Volume]\nNote=a\rb\nVolume=5\n",
     {"Volume", "Volume", "6"},
     "[Volume]\nNote=a\rb\nVolume=6\n"},
    {"byte order mark",
     "\xEF\xBB\xBF[Volume]\nVolume=5\n",
     {"Volume", "Volume", "6"},
     "\xEF\xBB\xBF[Volume]\nVolume=6\n"},
    {"very long comment line",
     "[Volume]\n" + kLongComment + "\nVolume=5\n",
     {"Volume", "Volume", "6"},
     "[Volume]\n" + kLongComment + "\nVolume=6\n"},
    {"very long lines around an insert",
     "[Volume]\n" + kLongValue + "\n" + kLongSection + "\n",
     {"Volume", "Mute", "1"},
     "[Volume]\n" + kLongValue + "\nMute=1\n" + kLongSection + "\n"},
    {"very long value replaced",
     "[Volume]\nVolume=" + Repeat('9', 70000) + "\n[B]\n",
     {"Volume", "Volume", "1"},
     "[Volume]\nVolume=1\n[B]\n"},
    {"long blank run after '=', value replaced",
     "[Reverb]\nGain=" + kLongBlanks + "\f\t\t",
     {"Reverb", "Gain", "0"},
     "[Reverb]\nGain=" + kLongBlanks + "0"},
    {"long blank run after '=', value already there",
     "[Reverb]\nGain=" + kLongBlanks + "0\n[B]\n",
     {"Reverb", "Gain", "0"},
     "[Reverb]\nGain=" + kLongBlanks + "0\n[B]\n"},
    {"long blank run after '=' up to CR-LF",
     "[Reverb]\r\nGain=" + kLongBlanks + "\r\nDelay=1\r\n",
     {"Reverb", "Gain", "5"},
     "[Reverb]\r\nGain=" + kLongBlanks + "5\r\nDelay=1\r\n"},
    {"long blank runs around the key",
     "[Reverb]\n" + kLongBlanks + "Gain" + kLongBlanks + "=5\n",
     {"Reverb", "Gain", "0"},
     "[Reverb]\n" + kLongBlanks + "Gain" + kLongBlanks + "=0\n"},
    {"long blank runs around a section name",
     "[Volume]\nVolume=5\n" + kLongBlanks + "[" + kLongBlanks + "Reverb" + kLongBlanks +
         "]\nGain=5\n",
     {"Reverb", "Gain", "0"},
     "[Volume]\nVolume=5\n" + kLongBlanks + "[" + kLongBlanks + "Reverb" + kLongBlanks +
         "]\nGain=0\n"},
    {"long blank run before the next section's header",
     "[Reverb]\nGain=5\n" + kLongBlanks + "[Other]\nk=1\n",
     {"Reverb", "Delay", "1"},
     "[Reverb]\nGain=5\nDelay=1\n" + kLongBlanks + "[Other]\nk=1\n"},
    {"long blank line ends the section's entries",
     "[Volume]\nVolume=5\n" + kLongBlanks + "\n[Reverb]\n",
     {"Volume", "Mute", "1"},
     "[Volume]\nVolume=5\nMute=1\n" + kLongBlanks + "\n[Reverb]\n"},
    {"long blank run inside a name is part of it",
     "[Reverb]\nGa" + Repeat(' ', 300) + "in=5\n",
     {"Reverb", "Gain", "0"},
     "[Reverb]\nGa" + Repeat(' ', 300) + "in=5\nGain=0\n"},
    {"long value already there",
     "[Volume]\nVolume=" + kLongNumber + "\r\n",
     {"Volume", "Volume", kLongNumber.c_str()},
     "[Volume]\nVolume=" + kLongNumber + "\r\n"},
    {"long value one byte longer",
     "[Volume]\nVolume=" + kLongNumber + "7",
     {"Volume", "Volume", kLongNumber.c_str()},
     "[Volume]\nVolume=" + kLongNumber},
};

TEST(ProfileWriter, EditsGiveExactFileContents) {
  for (const EditCase& c : kEditCases) {
    SCOPED_TRACE(c.what);
    // A new directory for each case, so no earlier result is there to be edited, which the no-file
    // case depends on.
    TempDir dir;
    ScopedSettingsDirectory into(dir.path());
    if (c.before != "<absent>") dir.Write(kName, c.before);
    ASSERT_TRUE(WriteProfileString(c.entry.section, c.entry.key, c.entry.value, kName));
    EXPECT_EQ(dir.Read(kName), c.after);
  }
}

// Every edit planned from the bytes fed one at a time must equal the plan from one feed.
TEST(ProfileWriter, PlanDoesNotDependOnChunkBoundaries) {
  for (const EditCase& c : kEditCases) {
    SCOPED_TRACE(c.what);
    ProfileScan whole, bytewise;
    BeginProfileScan(&whole, c.entry.section, c.entry.key, c.entry.value);
    BeginProfileScan(&bytewise, c.entry.section, c.entry.key, c.entry.value);
    FeedProfileScan(&whole, c.before.data(), c.before.size());
    // Single bytes put a boundary at every possible place, such as between CR and LF or inside the
    // byte order mark. For the empty file this loop feeds nothing while the other scan gets one
    // feed of length zero, and both must plan the same edit.
    for (char b : c.before)
      FeedProfileScan(&bytewise, &b, 1);
    const ProfileEdit a = FinishProfileScan(&whole), b = FinishProfileScan(&bytewise);
    EXPECT_EQ(a.insertAt, b.insertAt);
    EXPECT_EQ(a.resumeAt, b.resumeAt);
    EXPECT_EQ(a.text, b.text);
    EXPECT_EQ(a.unchanged, b.unchanged);
  }
}

// Once an entry is written, writing it again plans an edit that keeps every byte and says so,
// however the file is fed, and the writer leaves the file in place.
TEST(ProfileWriter, WritingTheSameEntryAgainChangesNothing) {
  for (const EditCase& c : kEditCases) {
    SCOPED_TRACE(c.what);
    // The first size takes the whole text in one feed; adding 1 also keeps the step above zero.
    // The others cut it into pieces, the last one shortened to what is left.
    for (size_t chunk : {c.after.size() + 1, size_t{1}, size_t{5}, size_t{1000}}) {
      SCOPED_TRACE(testing::Message() << "chunk " << chunk);
      ProfileScan scan;
      BeginProfileScan(&scan, c.entry.section, c.entry.key, c.entry.value);
      for (size_t at = 0; at < c.after.size(); at += chunk)
        FeedProfileScan(&scan, c.after.data() + at, std::min(chunk, c.after.size() - at));
      const ProfileEdit edit = FinishProfileScan(&scan);
      EXPECT_TRUE(edit.unchanged);
      ASSERT_LE(edit.insertAt, edit.resumeAt);
      // substr throws when its start lies past the end, so the offsets are checked before the text
      // is rebuilt from them. insertAt beyond resumeAt would repeat bytes.
      ASSERT_LE(edit.resumeAt, c.after.size());
      EXPECT_EQ(c.after.substr(0, edit.insertAt) + edit.text + c.after.substr(edit.resumeAt),
                c.after);
    }
    TempDir dir;
    ScopedSettingsDirectory into(dir.path());
    dir.Write(kName, c.after);
    struct stat before, after;
    ASSERT_EQ(::stat(dir.File(kName).c_str(), &before), 0);
    ASSERT_TRUE(WriteProfileString(c.entry.section, c.entry.key, c.entry.value, kName));
    ASSERT_EQ(::stat(dir.File(kName).c_str(), &after), 0);
    EXPECT_EQ(before.st_ino, after.st_ino);  // not replaced by a copy
    EXPECT_EQ(dir.Read(kName), c.after);
  }
}

TEST(ProfileWriter, HandWrittenFileKeepsEveryOtherLine) {
  // Only the `[ volume ]` and `[Reverb]` entries may change: the loose Volume=7 and the one under
  // [Other] have the right key in the wrong place. Mute lands before the line holding just a tab.
  // The last line has no line end, so adding Delay must first finish it, and does so with LF
  // although the header above ends in CR-LF.
  const std::string before =
      "; Quavelox mixer settings, kept by hand\n"
      "\n"
      "loose=1\n"
      "Volume=7\n"
      "[Other]\n"
      "Volume = 3\n"
      "  # indented comment\n"
      "\n"
      "[ volume ]\n"
      "unknown = x y z\n"
      "Volume = 80\n"
      "\t\n"
      "[Reverb]\r\n"
      "Gain=5";
  TempDir dir;
  ScopedSettingsDirectory into(dir.path());
  dir.Write(kName, before);
  ASSERT_TRUE(WriteProfileString("Volume", "Volume", "100", kName));
  ASSERT_TRUE(WriteProfileString("Volume", "Mute", "2", kName));
  ASSERT_TRUE(WriteProfileString("Reverb", "Delay", "20", kName));
  ASSERT_TRUE(WriteProfileString("Reverb", "Gain", "50", kName));
  ASSERT_TRUE(WriteProfileString("Chorus", "Depth", "3", kName));
  EXPECT_EQ(dir.Read(kName),
            "; Quavelox mixer settings, kept by hand\n"
            "\n"
            "loose=1\n"
            "Volume=7\n"
            "[Other]\n"
            "Volume = 3\n"
            "  # indented comment\n"
            "\n"
            "[ volume ]\n"
            "unknown = x y z\n"
            "Volume = 100\n"
            "Mute=2\n"
            "\t\n"
            "[Reverb]\r\n"
            "Gain=50\n"
            "Delay=20\n"
            "\n"
            "[Chorus]\n"
            "Depth=3\n");
}

TEST(ProfileWriter, RejectsEntriesThatWouldBreakTheForm) {
  // Each of these would read back as something else: "k=x" would split at its first '=', "S]"
  // would close the header early, a line break would start a new line, ";k" would be a comment,
  // and the blank before "k" would not count as part of the key.
  const Entry bad[] = {
      {"", "k", "v"},     {"S", "", "v"},    {"S", "k=x", "v"}, {"S]", "k", "v"},
      {"S", "k", "a\nb"}, {"S\r", "k", "v"}, {"S", ";k", "v"},  {"S", " k", "v"},
  };
  TempDir dir;
  ScopedSettingsDirectory into(dir.path());
  dir.Write(kName, std::string("[S]\nk=1\n"));
  for (const Entry& e : bad) {
    SCOPED_TRACE(testing::Message() << e.section << "/" << e.key << "/" << e.value);
    EXPECT_FALSE(WriteProfileString(e.section, e.key, e.value, kName));
  }
  EXPECT_FALSE(WriteProfileString(nullptr, "k", "v", kName));
  // An empty file name is refused as well.
  EXPECT_FALSE(WriteProfileString("S", "k", "v", ""));
  EXPECT_EQ(dir.Read(kName), "[S]\nk=1\n");
}

// The directory's files, but for the writers' lock file, which stays.
std::vector<std::string> Listing(const std::string& path) {
  std::vector<std::string> names;
  // Directory order is unspecified, so the names are sorted to make lists comparable.
  for (const auto& e : std::filesystem::directory_iterator(path)) {
    const std::string name = e.path().filename().string();
    if (!name.ends_with(".lock")) names.push_back(name);
  }
  std::sort(names.begin(), names.end());
  return names;
}

TEST(ProfileWriter, ReplacesAtomicallyKeepingModeAndLinks) {
  TempDir dir;
  ScopedSettingsDirectory into(dir.path());
  dir.Write("real.ini", std::string("[S]\nk=1\n"));
  ::chmod(dir.File("real.ini").c_str(), 0640);
  // The relative target is resolved from the link's own directory, so it reaches real.ini whatever
  // the current directory is.
  ASSERT_EQ(::symlink("real.ini", dir.File(kName).c_str()), 0);

  struct stat before;
  ASSERT_EQ(::stat(dir.File("real.ini").c_str(), &before), 0);
  ASSERT_TRUE(WriteProfileString("S", "k", "2", kName));
  struct stat after;
  ASSERT_EQ(::stat(dir.File("real.ini").c_str(), &after), 0);
  EXPECT_NE(before.st_ino, after.st_ino);  // a new file renamed into place
  // A new file gets its mode from its creation and the umask, so the old 0640 has to be carried
  // over explicitly.
  EXPECT_EQ(after.st_mode & 07777, 0640u);
  struct stat link;
  // lstat looks at the link itself, where stat would follow it. A rename onto the link's name
  // instead of its target would have left a regular file here.
  ASSERT_EQ(::lstat(dir.File(kName).c_str(), &link), 0);
  EXPECT_TRUE(S_ISLNK(link.st_mode));
  EXPECT_EQ(dir.Read("real.ini"), "[S]\nk=2\n");
  EXPECT_EQ(Listing(dir.path()), (std::vector<std::string>{"real.ini", kName}));

  // The same value again leaves the file alone.
  ASSERT_TRUE(WriteProfileString("S", "k", "2", kName));
  struct stat again;
  ASSERT_EQ(::stat(dir.File("real.ini").c_str(), &again), 0);
  EXPECT_EQ(again.st_ino, after.st_ino);
}

TEST(ProfileWriter, UnwritablePlacesFailWithoutHarm) {
  TempDir dir;
  {  // a directory in the file's place
    ScopedSettingsDirectory into(dir.path());
    ASSERT_EQ(::mkdir(dir.File(kName).c_str(), 0700), 0);
    EXPECT_FALSE(WriteProfileString("S", "k", "v", kName));
    struct stat st;
    ASSERT_EQ(::stat(dir.File(kName).c_str(), &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    // Also shows that no temporary file is left after the failure.
    EXPECT_EQ(Listing(dir.path()), std::vector<std::string>{kName});
  }
  {  // a FIFO in the file's place: no writer ever opens it, so a blocking open would hang
    TempDir fifoDir;
    ScopedSettingsDirectory into(fifoDir.path());
    ASSERT_EQ(::mkfifo(fifoDir.File(kName).c_str(), 0600), 0);
    // Runs on another thread so that a blocked open shows up as a timeout instead of stopping the
    // whole test run.
    auto written =
        std::async(std::launch::async, [] { return WriteProfileString("S", "k", "v", kName); });
    // The future's destructor waits for the task, so a stuck writer has to be released before FAIL
    // returns. Opening the write end lets its blocked open finish, and closing it gives end of
    // file. O_NONBLOCK keeps this open from blocking in turn if no reader is there.
    if (written.wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
      ::close(::open(fifoDir.File(kName).c_str(), O_WRONLY | O_NONBLOCK));
      FAIL() << "the writer waited on a FIFO";
    }
    EXPECT_FALSE(written.get());
    struct stat st;
    ASSERT_EQ(::stat(fifoDir.File(kName).c_str(), &st), 0);
    EXPECT_TRUE(S_ISFIFO(st.st_mode));
  }
  {  // a settings directory that can't be created
    dir.Write("plain", std::string("x"));
    ScopedSettingsDirectory into(dir.File("plain") + "/sub");
    EXPECT_FALSE(WriteProfileString("S", "k", "v", kName));
    EXPECT_EQ(dir.Read("plain"), "x");
  }
  if (::geteuid() != 0) {  // permissions don't bind root
    TempDir locked;
    ScopedSettingsDirectory into(locked.path());
    locked.Write(kName, std::string("[S]\nk=1\n"));
    ::chmod(locked.path().c_str(), 0500);
    // The file itself is still writable; it is the directory, at 0500, that refuses new files, so
    // a replacement can't be put beside it. The mode goes back to 0700 before the next step.
    EXPECT_FALSE(WriteProfileString("S", "k", "2", kName));
    ::chmod(locked.path().c_str(), 0700);
    EXPECT_EQ(locked.Read(kName), "[S]\nk=1\n");
    ::chmod(locked.File(kName).c_str(), 0);
    EXPECT_FALSE(WriteProfileString("S", "k", "2", kName));  // unreadable: would lose lines
    ::chmod(locked.File(kName).c_str(), 0600);
    EXPECT_EQ(locked.Read(kName), "[S]\nk=1\n");
  }
}

TEST(ProfileWriter, DefaultDirectoryFollowsXdgThenHomeAndIsCreated) {
  TempDir xdg, home;
  // Both variables must be set on entry, as a std::string can't be built from a null pointer.
  const std::string savedXdg = getenv("XDG_CONFIG_HOME"), savedHome = getenv("HOME");
  setenv("HOME", home.path().c_str(), 1);
  // Drops the directory set for the tests so that the environment decides. HOME already points to
  // a temporary directory, so the fallback can't reach the user's own files.
  SetSettingsDirectory(nullptr);

  // Neither "deep" nor "config" exists yet, so the writer must create several levels.
  setenv("XDG_CONFIG_HOME", (xdg.path() + "/deep/config").c_str(), 1);
  EXPECT_TRUE(WriteProfileString("S", "k", "1", kName));
  EXPECT_EQ(xdg.Read("deep/config/quavelox/" + std::string(kName)), "[S]\nk=1\n");

  setenv("XDG_CONFIG_HOME", "relative/config", 1);  // not absolute: ignored
  EXPECT_TRUE(WriteProfileString("S", "k", "2", kName));
  unsetenv("XDG_CONFIG_HOME");
  EXPECT_TRUE(WriteProfileString("S", "j", "3", kName));
  // Both entries in one file show that a relative XDG_CONFIG_HOME and an unset one lead to the
  // same fallback under HOME.
  EXPECT_EQ(home.Read(".config/quavelox/" + std::string(kName)), "[S]\nk=2\nj=3\n");
  EXPECT_FALSE(std::filesystem::exists("relative"));

  setenv("XDG_CONFIG_HOME", savedXdg.c_str(), 1);
  setenv("HOME", savedHome.c_str(), 1);
  // Later tests rely on the sandbox again, not on the restored environment.
  SetSettingsDirectory(SandboxDirectory().c_str());
}

// Writers in two processes take turns: each sets its own key over and over, and neither's last
// value is lost to the other's rename.
TEST(ProfileWriter, WritersInTwoProcessesLoseNothing) {
  TempDir dir;
  ScopedSettingsDirectory into(dir.path());
  constexpr int kWrites = 150;
  pid_t writers[2];
  // Every write reads the whole file and replaces it. Without turns, one writer could read
  // Value=149 from the other's section, the other could then store 150 and finish, and the first
  // one's rename would bring 149 back for good.
  for (int w = 0; w < 2; ++w) {
    writers[w] = fork();
    ASSERT_GE(writers[w], 0);
    if (writers[w] == 0) {
      const char* section = w == 0 ? "Volume" : "Reverb";
      for (int i = 1; i <= kWrites; ++i) {
        // _exit ends the child on the spot; returning would let it carry on with the test
        // program's remaining work as a second copy.
        if (!WriteProfileString(section, "Value", std::to_string(i).c_str(), kName)) _exit(1);
      }
      _exit(0);
    }
  }
  for (pid_t writer : writers) {
    int status = 0;
    ASSERT_EQ(waitpid(writer, &status, 0), writer);
    // The exit status means something only after a normal exit, so a child killed by a signal
    // fails the first check.
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "a write failed";
  }
  const std::string text = dir.Read(kName);
  // Which section comes first depends on which process wrote first, so each is searched for
  // instead of comparing the whole text.
  EXPECT_NE(text.find("[Volume]\nValue=150\n"), std::string::npos) << text;
  EXPECT_NE(text.find("[Reverb]\nValue=150\n"), std::string::npos) << text;
  EXPECT_EQ(Listing(dir.path()), std::vector<std::string>{kName});
}

// A file marked read-only is the user's to keep, whoever the writer runs as.
TEST(ProfileWriter, AReadOnlyFileIsLeftAlone) {
  TempDir dir;
  ScopedSettingsDirectory into(dir.path());
  dir.Write(kName, std::string("[S]\nk=1\n"));
  // The directory stays writable, so a rename would succeed despite this mode, and root could
  // write regardless. The writer has to refuse by looking at the mode itself.
  ASSERT_EQ(::chmod(dir.File(kName).c_str(), 0444), 0);
  EXPECT_FALSE(WriteProfileString("S", "k", "2", kName));
  EXPECT_EQ(dir.Read(kName), "[S]\nk=1\n");
  EXPECT_EQ(Listing(dir.path()), std::vector<std::string>{kName});
}

// A writer killed mid-write leaves its temporary file; the next writer removes it, and only
// it: other files and the temporary of a writer still alive stay.
TEST(ProfileWriter, TemporaryFilesOfDeadWritersAreRemoved) {
  TempDir dir;
  ScopedSettingsDirectory into(dir.path());
  const pid_t dead = fork();
  ASSERT_GE(dead, 0);
  if (dead == 0) _exit(0);
  // Reaping the child matters: until then it is a zombie whose process ID still exists, and its
  // file would not pass for a dead writer's.
  ASSERT_EQ(waitpid(dead, nullptr, 0), dead);
  // The name carries the writer's process ID, as in ".test.ini.tmp.4711.0" for process 4711.
  const std::string stale = "." + std::string(kName) + ".tmp." + std::to_string(dead) + ".0";
  // The parent process is still running and is not this one, so it stands for another live writer.
  const std::string alive = "." + std::string(kName) + ".tmp." + std::to_string(getppid()) + ".3";
  dir.Write(stale, std::string("[S]\nk=half"));
  dir.Write(alive, std::string("[S]\n"));
  dir.Write("notes.txt", std::string("mine"));
  ASSERT_TRUE(WriteProfileString("S", "k", "1", kName));
  EXPECT_EQ(dir.Read(kName), "[S]\nk=1\n");
  // The stale name is missing on purpose. Sorting matches the order Listing returns.
  std::vector<std::string> expected = {alive, "notes.txt", kName};
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(Listing(dir.path()), expected);
}

}  // namespace
