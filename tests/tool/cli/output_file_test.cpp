// Where the tool's outputs go: regular files replaced only when complete, devices and FIFOs
// written through, other kinds and the input itself refused; and the same seen from outside, in
// renders and streams run as processes, signalled, racing each other, or writing to a device.
#include "cli/output_file.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "support/fixture_bank.h"
#include "support/temp_dir.h"
#include "tool/device_nodes.h"
#include "tool/test_song.h"
#include "tool/tool_process.h"

namespace {

namespace fs = std::filesystem;

// Drives an OutputFile through its life in process, then runs the built tool as child processes to
// see the same rules from outside. An output is opened in one call, or begun and then opened, then
// written, perhaps rewritten, and ended by a commit or a discard; until the commit, the target
// name of a regular file keeps its old content. Most checks compare a whole directory listing, so
// a leftover temporary file fails them. For that reason the process tests keep their logs in a
// second directory, apart from the outputs.
std::set<std::string> NamesIn(const std::string& dir) {
  std::set<std::string> names;
  for (const auto& entry : fs::directory_iterator(dir))
    names.insert(entry.path().filename().string());
  return names;
}

// Follows symbolic links, as stat does, so a link reports its target's mode. A missing file gives
// 0, which is no file type and has no permission bits, so every check on the result fails instead
// of passing by accident.
mode_t ModeOf(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 ? st.st_mode : 0;
}

// Drops the error text and returns only success. For a regular file the bytes go to the temporary,
// so a test sees them under the target name only after CommitOutputFile.
bool Write(OutputFile* out, const std::string& text) {
  std::string error;
  return WriteOutput(out, text.data(), text.size(), &error);
}

TEST(OutputFileTest, ARegularFileIsReplacedOnlyOnceComplete) {
  TempDir dir;
  dir.Write("out.bin", std::string("old"));
  // 0640 is neither the 0600 that mkstemp gives nor the 0644 that the common umask of 022 leaves,
  // so the check after the commit can't pass on a default mode.
  chmod(dir.File("out.bin").c_str(), 0640);
  std::string error;

  OutputFile out;
  ASSERT_TRUE(OpenOutputFile(dir.File("out.bin"), "", &out, &error)) << error;
  ASSERT_TRUE(OutputCanBeRewritten(out));
  // The temporary must sit in the target's own directory, because rename can't move a file across
  // file systems and within one it swaps the name in a single step.
  EXPECT_EQ(fs::path(out.temporary).parent_path(), fs::path(dir.path()));
  ASSERT_TRUE(Write(&out, "new bytes"));
  // Overwrites one byte at offset 0, turning "new bytes" into "New bytes". The length must stay
  // the same and the rest untouched, as when a header is filled in after the data.
  ASSERT_TRUE(RewriteOutput(&out, 0, "N", 1, &error)) << error;
  EXPECT_EQ(dir.Read("out.bin"), "old") << "the name keeps what it held until the end";
  ASSERT_TRUE(CommitOutputFile(&out, &error)) << error;
  EXPECT_EQ(dir.Read("out.bin"), "New bytes");
  EXPECT_EQ(ModeOf(dir.File("out.bin")) & 07777, 0640u) << "the file keeps its permissions";
  EXPECT_EQ(NamesIn(dir.path()), std::set<std::string>{"out.bin"});

  // The same OutputFile is opened again after its commit, so a commit must leave nothing behind
  // that a later open would trip over.
  ASSERT_TRUE(OpenOutputFile(dir.File("out.bin"), "", &out, &error)) << error;
  ASSERT_TRUE(Write(&out, "abandoned"));
  DiscardOutputFile(&out);
  EXPECT_EQ(dir.Read("out.bin"), "New bytes");
  EXPECT_EQ(NamesIn(dir.path()), std::set<std::string>{"out.bin"});
}

// Both outputs are open before either is written, and the longer text goes first: in a shared file
// the 6 bytes of "second" would leave the tail of the 17 before them. The last commit wins the
// name, and each commit publishes one whole text.
TEST(OutputFileTest, TwoWritersOfOneNameNeverShareAFile) {
  TempDir dir;
  std::string error;
  OutputFile first, second;
  ASSERT_TRUE(OpenOutputFile(dir.File("out.bin"), "", &first, &error)) << error;
  ASSERT_TRUE(OpenOutputFile(dir.File("out.bin"), "", &second, &error)) << error;
  EXPECT_NE(first.temporary, second.temporary);
  ASSERT_TRUE(Write(&first, "first, and longer"));
  ASSERT_TRUE(Write(&second, "second"));
  ASSERT_TRUE(CommitOutputFile(&first, &error)) << error;
  EXPECT_EQ(dir.Read("out.bin"), "first, and longer");
  ASSERT_TRUE(CommitOutputFile(&second, &error)) << error;
  EXPECT_EQ(dir.Read("out.bin"), "second");
}

TEST(OutputFileTest, AFileAnotherProgramReplacedOrRemovedIsNotReportedWritten) {
  TempDir dir;
  std::string error;
  OutputFile out;
  ASSERT_TRUE(OpenOutputFile(dir.File("out.bin"), "", &out, &error)) << error;
  ASSERT_TRUE(Write(&out, "ours"));
  dir.Write("theirs", std::string("theirs"));
  // The temporary's name now leads to a different file, while the open descriptor still refers to
  // ours. A commit that went by the name alone would publish "theirs" as out.bin and report
  // success.
  ASSERT_EQ(rename(dir.File("theirs").c_str(), out.temporary.c_str()), 0);
  EXPECT_FALSE(CommitOutputFile(&out, &error));
  EXPECT_NE(error.find("another program"), std::string::npos) << error;
  EXPECT_FALSE(fs::exists(dir.File("out.bin"))) << "their file is not given our name";

  ASSERT_TRUE(OpenOutputFile(dir.File("out.bin"), "", &out, &error)) << error;
  // Here the name is gone altogether: the bytes were accepted by the descriptor, yet no name is
  // left to rename. This must fail with the same message as a replaced file.
  ASSERT_EQ(unlink(out.temporary.c_str()), 0);
  EXPECT_FALSE(CommitOutputFile(&out, &error));
  EXPECT_NE(error.find("another program"), std::string::npos) << error;
}

TEST(OutputFileTest, EachKindOfNameIsWrittenAsWhatItIsOrRefused) {
  TempDir dir;
  dir.Write("file", std::string("file"));
  dir.Write("song.mid", std::string("song"));
  // Relative link targets are resolved from the link's own directory, so these work wherever the
  // temporary directory lies.
  ASSERT_EQ(symlink("file", dir.File("link").c_str()), 0);
  ASSERT_EQ(symlink("missing", dir.File("dangling").c_str()), 0);
  ASSERT_EQ(symlink("song.mid", dir.File("song-link").c_str()), 0);
  // A hard link is a second name for the same inode, with no path that leads back to song.mid.
  // Only comparing the files themselves, not their resolved names, can tell that it is the input.
  ASSERT_EQ(link(dir.File("song.mid").c_str(), dir.File("song-hard").c_str()), 0);
  ASSERT_EQ(mkfifo(dir.File("fifo").c_str(), 0600), 0);
  const bool haveNull = MakeMemoryDevice(dir.File("null"), kNullDeviceMinor);
  fs::create_directory(dir.File("dir"));
  const int sock = socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  const std::string socketPath = dir.File("sock");
  // The strict comparison leaves room for the terminating NUL that the copy below includes. In a
  // very deep temporary directory the test stops here instead of writing past sun_path.
  ASSERT_LT(socketPath.size(), sizeof address.sun_path);
  std::memcpy(address.sun_path, socketPath.c_str(), socketPath.size() + 1);
  ASSERT_EQ(bind(sock, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  // Holds the FIFO open for reading, so opening it for writing does not wait.
  const int fifoReader = open(dir.File("fifo").c_str(), O_RDWR | O_NONBLOCK);
  ASSERT_GE(fifoReader, 0);

  const std::string song = dir.File("song.mid");
  struct Case {
    std::string name;
    std::string error;   // empty: opens
    std::string target;  // for names that open: the path written or replaced
  };
  // The expected targets are worked out while the table is built, before anything is opened.
  // canonical throws for a path that doesn't exist, so "new" is compared by its plain path, while
  // "link" must resolve to "file".
  std::vector<Case> cases = {
      {dir.File("new"), "", dir.File("new")},
      {dir.File("file"), "", fs::canonical(dir.File("file"))},
      {dir.File("link"), "", fs::canonical(dir.File("file"))},
      {dir.File("fifo"), "", dir.File("fifo")},
      {dir.File("dir"), ": is a directory", ""},
      {dir.File("sock"), ": is not a regular file, a character device or a FIFO", ""},
      {dir.File("dangling"), ": is a link to a file that does not exist", ""},
      {song, ": is the input file", ""},
      {dir.File("song-link"), ": is the input file", ""},
      {dir.File("song-hard"), ": is the input file", ""},
      {dir.File("no/dir/out"), ": can't be written: No such file or directory", ""},
  };
  if (haveNull) cases.push_back({dir.File("null"), "", dir.File("null")});
  for (const auto& c : cases) {
    OutputFile out;
    std::string error;
    const bool opened = OpenOutputFile(c.name, song, &out, &error);
    ASSERT_EQ(opened, c.error.empty()) << c.name << ": " << error;
    if (!opened) {
      // Searching backwards from position 0 can match only at the start, so this is a prefix test.
      // The message must begin with the name as the user gave it, even where that name is a link
      // to something else.
      EXPECT_EQ(error.rfind(c.name + c.error, 0), 0u) << error;
      continue;
    }
    EXPECT_EQ(out.target, c.target) << c.name;
    // A device or FIFO takes bytes as they come and can't go back to change them, so these two
    // must report that no rewrite is possible.
    const bool straight = c.name == dir.File("null") || c.name == dir.File("fifo");
    EXPECT_EQ(OutputCanBeRewritten(out), !straight) << c.name;
    EXPECT_TRUE(Write(&out, "written")) << c.name;
    EXPECT_TRUE(CommitOutputFile(&out, &error)) << c.name << ": " << error;
  }
  close(sock);
  char fromFifo[16] = {};
  // The descriptor was opened for both reading and writing without blocking, so an empty FIFO
  // would make this read fail at once instead of hanging. Exactly the 7 bytes of "written" are
  // expected, and the zeroed buffer ends them as a string.
  EXPECT_EQ(read(fifoReader, fromFifo, sizeof fromFifo), 7);
  EXPECT_EQ(std::string(fromFifo), "written");
  close(fifoReader);

  EXPECT_TRUE(fs::is_symlink(dir.File("link"))) << "a link stays a link; its target is replaced";
  EXPECT_EQ(dir.Read("file"), "written");
  // The commit also ran for the FIFO and the device, so these checks show that it put no regular
  // file in their place.
  EXPECT_TRUE(S_ISFIFO(ModeOf(dir.File("fifo"))));
  EXPECT_TRUE(!haveNull || S_ISCHR(ModeOf(dir.File("null"))));
  EXPECT_EQ(dir.Read("song.mid"), "song");
  // Refusing the dangling link must not create the file it points to.
  EXPECT_FALSE(fs::exists(dir.File("missing")));
}

TEST(OutputFileTest, BegunTheTemporaryExistsButAFifoIsLeftForTheWriterToOpen) {
  TempDir dir;
  ASSERT_EQ(mkfifo(dir.File("fifo").c_str(), 0600), 0);
  // A reader, so that a FIFO opened too early shows as an open file instead of a hang.
  const int fifoReader = open(dir.File("fifo").c_str(), O_RDWR | O_NONBLOCK);
  ASSERT_GE(fifoReader, 0);
  std::string error;

  OutputFile file;
  ASSERT_TRUE(BeginOutputFile(dir.File("new.bin"), "", &file, &error)) << error;
  EXPECT_GE(file.fd, 0);
  EXPECT_TRUE(fs::is_regular_file(file.temporary)) << "named before anything is written";
  // The second step is called for a regular file too, though its descriptor is already open, so a
  // caller can treat both kinds alike.
  ASSERT_TRUE(OpenBegunOutputFile(&file, &error)) << error;
  ASSERT_TRUE(Write(&file, "file"));
  ASSERT_TRUE(CommitOutputFile(&file, &error)) << error;
  EXPECT_EQ(dir.Read("new.bin"), "file");

  OutputFile fifo;
  // Beginning must not open the FIFO, since a plain open for writing blocks until a reader comes.
  // With no temporary there is also nothing to clean up if the run ends while it waits.
  ASSERT_TRUE(BeginOutputFile(dir.File("fifo"), "", &fifo, &error)) << error;
  EXPECT_EQ(fifo.fd, -1) << "opening a FIFO waits for its reader";
  EXPECT_EQ(fifo.temporary, "");
  ASSERT_TRUE(OpenBegunOutputFile(&fifo, &error)) << error;
  ASSERT_TRUE(Write(&fifo, "fifo"));
  ASSERT_TRUE(CommitOutputFile(&fifo, &error)) << error;
  char fromFifo[8] = {};
  EXPECT_EQ(read(fifoReader, fromFifo, sizeof fromFifo), 4);
  EXPECT_EQ(std::string(fromFifo), "fifo");
  close(fifoReader);
  EXPECT_EQ(NamesIn(dir.path()), (std::set<std::string>{"fifo", "new.bin"}));
}

// The built tool, rendering and streaming to the names a user might give.
class ToolOutputTest : public ::testing::Test {
 protected:
  void SetUp() override {
    FixtureBank bank;
    std::vector<int16_t> ramp(64);
    // The ramp climbs from -8000 to 256 * 63 - 8000 = 8128. Since i is unsigned, the difference
    // wraps for i up to 31, and the cast to 16 bits brings back the negative value: i = 0 gives
    // -8000, i = 32 gives 192.
    for (size_t i = 0; i < ramp.size(); ++i)
      ramp[i] = static_cast<int16_t>(256 * i - 8000);
    const uint32_t s = bank.AddSamples(ramp);
    bank.AddProgram(0, {LoopedRegion(s, 0, 63, 60)});
    fs::create_directory(dir.File("bank"));
    bank.WriteTo(dir.File("bank"));
    dir.Write("song.mid", SongOfSeconds(1, 60));
  }

  // A note held for `seconds` at 120 bpm.
  static std::vector<uint8_t> SongOfSeconds(uint32_t seconds, uint8_t key) {
    TestTrack t;
    t.At(0, {0x90, key, 100});
    // At 480 ticks a beat and two beats a second, one second is 960 ticks. The file sets no tempo,
    // and 120 bpm is the MIDI default.
    t.At(seconds * 960, {0x80, key, 0});
    return MidiFileBytes(480, {t});
  }

  ToolRun Render(const std::string& song, const std::string& out) {
    return RunToolProcess(scratch.path(), {"render", song, "-o", out, "--bank", dir.File("bank")});
  }

  // Returns while the render is still running, so the caller must reap the pid. Standard output
  // and error share one log, and renders that run side by side need a log each.
  pid_t StartRender(const std::string& song, const std::string& out, const std::string& log) {
    return SpawnProcess(
        {QUAVELOX_TOOL_PATH, "render", song, "-o", out, "--bank", dir.File("bank"), "-q"}, log,
        log);
  }

  TempDir dir;
  TempDir scratch;  // the processes' stdout and stderr, apart from the outputs
};

TEST_F(ToolOutputTest, RenderWritesThroughToDevicesAndFifos) {
  ASSERT_EQ(Render(dir.File("song.mid"), dir.File("file.wav")).code, 0);
  const std::string file = dir.Read("file.wav");
  // 44 bytes is the length of the plain WAV header, so a larger file is known to hold frames as
  // well.
  ASSERT_GT(file.size(), 44u);

  if (MakeMemoryDevice(dir.File("null"), kNullDeviceMinor) &&
      MakeMemoryDevice(dir.File("full"), kFullDeviceMinor)) {
    const ToolRun null = Render(dir.File("song.mid"), dir.File("null"));
    EXPECT_EQ(null.code, 0) << null.err;
    EXPECT_TRUE(S_ISCHR(ModeOf(dir.File("null"))));
    // Every write to this device fails with ENOSPC, which shows that a write error reaches the
    // exit code and the message, and that the node survives the failure.
    const ToolRun full = Render(dir.File("song.mid"), dir.File("full"));
    EXPECT_EQ(full.code, 1);
    EXPECT_NE(full.err.find(dir.File("full") + ": write failed: No space left on device"),
              std::string::npos)
        << full.err;
    EXPECT_TRUE(S_ISCHR(ModeOf(dir.File("full"))));
  }

  // A FIFO read as it is written: the same frames after a header that can't give the sizes.
  ASSERT_EQ(mkfifo(dir.File("fifo").c_str(), 0600), 0);
  const int reader = open(dir.File("fifo").c_str(), O_RDWR | O_NONBLOCK);
  ASSERT_GE(reader, 0);
  const pid_t pid = StartRender(dir.File("song.mid"), dir.File("fifo"), scratch.File("log"));
  std::string streamed;
  int code = -1;
  // The FIFO must be drained while the render runs: it holds only a limited amount, so waiting for
  // the exit first could leave both sides stuck. Our own descriptor also keeps a writing end open,
  // so end of file never comes and the child's exit has to end the loop. The 50 ms limit on poll
  // lets that exit be noticed when no data arrives.
  for (;;) {
    pollfd p{reader, POLLIN, 0};
    poll(&p, 1, 50);
    char buffer[65536];
    ssize_t n;
    while ((n = read(reader, buffer, sizeof buffer)) > 0)
      streamed.append(buffer, static_cast<size_t>(n));
    int status;
    // Once the code is known the child has been reaped, and a second waitpid on it would fail,
    // hence the test of code first.
    if (code < 0 && waitpid(pid, &status, WNOHANG) == pid) {
      code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      continue;  // one more pass takes what the render wrote last
    }
    if (code >= 0) break;
  }
  close(reader);
  EXPECT_EQ(code, 0) << scratch.Read("log");
  ASSERT_EQ(streamed.size(), file.size());
  // Compared as booleans: a failure would print megabytes.
  EXPECT_EQ(streamed.substr(4, 4), std::string(4, '\xFF'));
  // The RIFF size lies at byte 4 and the data size at byte 40 of the header. Both are all ones
  // here, while the 32 bytes between them must match the regular file.
  EXPECT_EQ(streamed.substr(40, 4), std::string(4, '\xFF'));
  EXPECT_TRUE(streamed.compare(8, 32, file, 8, 32) == 0) << "the format differs";
  EXPECT_TRUE(streamed.compare(44, std::string::npos, file, 44) == 0) << "the frames differ";
  EXPECT_TRUE(S_ISFIFO(ModeOf(dir.File("fifo"))));
}

TEST_F(ToolOutputTest, RenderOverALinkReplacesItsTargetAndLeavesTheLink) {
  dir.Write("target.wav", std::string("old"));
  ASSERT_EQ(symlink("target.wav", dir.File("link.wav").c_str()), 0);
  const ToolRun r = Render(dir.File("song.mid"), dir.File("link.wav"));
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_TRUE(fs::is_symlink(dir.File("link.wav")));
  EXPECT_EQ(dir.Read("target.wav").substr(0, 4), "RIFF");
}

TEST_F(ToolOutputTest, OutputOverTheSongIsRefused) {
  const std::string song = dir.File("song.mid");
  const std::string before = dir.Read("song.mid");
  ASSERT_EQ(symlink("song.mid", dir.File("alias.mid").c_str()), 0);
  const std::vector<std::vector<std::string>> cases = {
      {"render", song, "-o", song, "--bank", dir.File("bank")},
      {"render", song, "-o", dir.File("alias.mid"), "--bank", dir.File("bank")},
      {"stream", song, "-o", song},
  };
  for (const auto& args : cases) {
    const ToolRun r = RunToolProcess(scratch.path(), args);
    // In all three commands args[3] is the output name.
    EXPECT_EQ(r.code, 1) << args[0] << " " << args[3];
    EXPECT_NE(r.err.find(": is the input file"), std::string::npos) << r.err;
  }
  EXPECT_EQ(dir.Read("song.mid"), before);
}

TEST_F(ToolOutputTest, TwoRendersToOneNameLeaveOneWholeRender) {
  dir.Write("a.mid", SongOfSeconds(60, 60));
  dir.Write("b.mid", SongOfSeconds(60, 72));
  ASSERT_EQ(Render(dir.File("a.mid"), dir.File("a.wav")).code, 0);
  ASSERT_EQ(Render(dir.File("b.mid"), dir.File("b.wav")).code, 0);
  const std::string a = dir.Read("a.wav"), b = dir.Read("b.wav");
  // With equal renders, the test below for a mixture could not tell one writer's bytes from the
  // other's.
  ASSERT_TRUE(a != b) << "the two songs must sound different";
  for (int round = 0; round < 3; ++round) {
    const pid_t first = StartRender(dir.File("a.mid"), dir.File("out.wav"), scratch.File("a"));
    const pid_t second = StartRender(dir.File("b.mid"), dir.File("out.wav"), scratch.File("b"));
    // Both processes are reaped before the output is read, so neither can still be replacing it.
    const int firstCode = WaitProcess(first), secondCode = WaitProcess(second);
    const std::string out = dir.Read("out.wav");
    ASSERT_TRUE(out == a || out == b) << "round " << round << ": a mixture of the two renders";
    // Whichever render's file holds the name reported success; the other may report either.
    EXPECT_EQ(out == a ? firstCode : secondCode, 0) << scratch.Read(out == a ? "a" : "b");
    EXPECT_EQ(NamesIn(dir.path()), (std::set<std::string>{"a.mid", "a.wav", "b.mid", "b.wav",
                                                          "bank", "out.wav", "song.mid"}));
  }
}

TEST_F(ToolOutputTest, ASignalledRenderLeavesTheOldFileAndNoOther) {
  // Long enough that no render ends before it is signalled.
  dir.Write("long.mid", SongOfSeconds(1800, 60));
  dir.Write("out.wav", std::string("an earlier render"));
  // Each round must bring the directory back to this listing, as the next one detects its
  // temporary by a count above it.
  const std::set<std::string> before = NamesIn(dir.path());
  for (const int sig : {SIGINT, SIGTERM, SIGHUP}) {
    const pid_t pid = StartRender(dir.File("long.mid"), dir.File("out.wav"), scratch.File("log"));
    ASSERT_GT(pid, 0);
    // Signalled once its temporary file exists: the render is under way.
    int status;
    while (NamesIn(dir.path()).size() == before.size()) {
      // A result of 0 means the child is still running. Without this check a render that failed
      // early would never add a name, and the loop would spin forever.
      ASSERT_EQ(waitpid(pid, &status, WNOHANG), 0) << "ended early: " << scratch.Read("log");
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    kill(pid, sig);
    // A signalled run is expected to give 128 plus the signal number: 130 for SIGINT, 143 for
    // SIGTERM, 129 for SIGHUP.
    EXPECT_EQ(WaitProcess(pid), 128 + sig) << scratch.Read("log");
    EXPECT_NE(scratch.Read("log").find("interrupted; " + dir.File("out.wav") + " was not written"),
              std::string::npos)
        << scratch.Read("log");
    EXPECT_EQ(dir.Read("out.wav"), "an earlier render");
    EXPECT_EQ(NamesIn(dir.path()), before) << "signal " << sig;
  }
}

}  // namespace
