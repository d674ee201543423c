// `quavelox render A.mid B.mid ... -o DIR/`, run as a process: each song's WAV is the one a
// render of it alone writes, failures are named while the others complete, a signalled or
// killed batch (or a killed worker) leaves no partial file, and a batch wider than the
// open-file limit still renders every song.
#include <dirent.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <climits>
#include <cstring>
#include <filesystem>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "song/batch_render.h"
#include "support/fixture_bank.h"
#include "support/temp_dir.h"
#include "tool/test_song.h"
#include "tool/tool_process.h"

namespace {

namespace fs = std::filesystem;

// Builds a one-track song with one note a beat at 480 ticks to the beat. Each note lasts 400
// ticks, so the key is up for 80 ticks before it is struck again: the second note runs from 480 to
// 880.
std::vector<uint8_t> Notes(uint8_t key, uint32_t beats) {
  TestTrack t;
  for (uint32_t beat = 0; beat < beats; ++beat) {
    t.At(beat * 480, {0x90, key, 100});
    t.At(beat * 480 + 400, {0x80, key, 0});
  }
  return MidiFileBytes(480, {t});
}

// `voices` notes a beat from `key` up: a song that takes its render a while.
std::vector<uint8_t> Chords(uint8_t key, uint32_t beats, uint8_t voices) {
  TestTrack t;
  for (uint32_t beat = 0; beat < beats; ++beat) {
    for (uint8_t v = 0; v < voices; ++v)
      t.At(beat * 480, {0x90, static_cast<uint8_t>(key + v), 100});
    for (uint8_t v = 0; v < voices; ++v)
      t.At(beat * 480 + 400, {0x80, static_cast<uint8_t>(key + v), 0});
  }
  return MidiFileBytes(480, {t});
}

// Returns a set because directory order is unspecified, so tests can compare whole contents. The
// iterator throws when the directory doesn't exist.
std::set<std::string> NamesIn(const std::string& dir) {
  std::set<std::string> names;
  for (const auto& entry : fs::directory_iterator(dir))
    names.insert(entry.path().filename().string());
  return names;
}

// The processes whose parent is `parent` (a zombie too, until reaped): from the kernel's list
// where it keeps one, else from every process's parent in /proc.
std::vector<pid_t> ChildrenOf(pid_t parent) {
  std::vector<pid_t> children;
  const std::string task = "/proc/" + std::to_string(parent) + "/task/" + std::to_string(parent);
  if (fs::exists(task + "/children")) {
    std::istringstream list(ReadWholeFile(task + "/children"));
    for (pid_t child; list >> child;)
      children.push_back(child);
    return children;
  }
  DIR* proc = opendir("/proc");
  if (!proc) return children;
  while (const dirent* entry = readdir(proc)) {
    const std::string stat = ReadWholeFile(std::string("/proc/") + entry->d_name + "/stat");
    // "pid (name) state ppid ...": the name may hold anything, so read after its last ')'.
    const size_t close = stat.rfind(')');
    if (close == std::string::npos) continue;
    char state;
    int ppid;
    if (std::sscanf(stat.c_str() + close + 1, " %c %d", &state, &ppid) == 2 && ppid == parent)
      children.push_back(std::stoi(entry->d_name));
  }
  closedir(proc);
  return children;
}

// True once `pid` has exited (gone, or a zombie no one has reaped yet).
bool HasEnded(pid_t pid) {
  const std::string stat = ReadWholeFile("/proc/" + std::to_string(pid) + "/stat");
  const size_t close = stat.rfind(')');
  return close == std::string::npos || stat.compare(close, 3, ") Z") == 0;
}

// Waits, bounded, for `pid` to exit; false when it is still running after `most`.
bool AwaitEnd(pid_t pid, std::chrono::minutes most) {
  const auto deadline = std::chrono::steady_clock::now() + most;
  while (!HasEnded(pid)) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

// The temporary WAV (a name ending ".partial") that process `pid` has open, or "".
std::string PartialOpenIn(pid_t pid) {
  const std::string fds = "/proc/" + std::to_string(pid) + "/fd";
  std::error_code ec;
  for (fs::directory_iterator it(fds, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string target = fs::read_symlink(it->path(), ec).string();
    if (!ec && target.ends_with(".partial")) return target;
  }
  return "";
}

std::set<std::string> PartialsIn(const std::string& dir) {
  std::set<std::string> partials;
  for (const std::string& name : NamesIn(dir))
    if (name.ends_with(".partial")) partials.insert(name);
  return partials;
}

// "s0", "s1", ...: the songs of the wide batches.
std::string SongName(int i) {
  std::string name = "s";
  name += std::to_string(i);
  return name;
}

size_t Occurrences(const std::string& text, const std::string& part) {
  size_t n = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
    ++n;
  return n;
}

// Starts `args` as SpawnProcess does, but with no file open other than the standard three, and
// the open-file limit's `soft` and `hard` values where given (the shell's `ulimit -n` sets both).
pid_t SpawnWithFileLimit(const std::vector<std::string>& args, const std::string& outPath,
                         const std::string& errPath, std::optional<rlim_t> soft,
                         std::optional<rlim_t> hard) {
  std::vector<char*> argv;
  for (const std::string& a : args)
    argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  struct rlimit limit;
  if (getrlimit(RLIMIT_NOFILE, &limit) != 0) return -1;
  if (soft) limit.rlim_cur = *soft;
  if (hard) limit.rlim_max = *hard;
  const pid_t pid = fork();
  if (pid != 0) return pid;
  // Only async-signal-safe calls from here: the test may have threads.
  const int out = open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  const int err = open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (out < 0 || err < 0 || dup2(out, 1) < 0 || dup2(err, 2) < 0) _exit(127);
  for (int fd = 3; fd < 1024; ++fd)
    close(fd);
  if (setrlimit(RLIMIT_NOFILE, &limit) != 0) _exit(126);
  execv(argv[0], argv.data());
  _exit(127);
}

class BatchRenderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    FixtureBank bank;
    std::vector<int16_t> ramp(64);
    // The index is unsigned, so 300 * i - 9000 wraps below zero for small i, and the cast to 16
    // bits brings the negative value back: the ramp runs from -9000 to 9900.
    for (size_t i = 0; i < ramp.size(); ++i)
      ramp[i] = static_cast<int16_t>(300 * i - 9000);
    bank.AddProgram(0, {LoopedRegion(bank.AddSamples(ramp), 0, 63, 60)});
    fs::create_directory(dir.File("bank"));
    bank.WriteTo(dir.File("bank"));
    fs::create_directory(dir.File("songs"));
  }

  // Adds the fixture bank to every command, so callers pass only the arguments their test is
  // about.
  ToolRun Tool(std::vector<std::string> args) {
    args.insert(args.end(), {"--bank", dir.File("bank")});
    return RunToolProcess(scratch.path(), args);
  }

  TempDir dir;
  // Holds the output of the tool's own process, apart from the songs, the bank and the WAVs in
  // dir.
  TempDir scratch;
};

TEST_F(BatchRenderTest, EachSongGetsTheWavItsOwnRenderWrites) {
  const std::vector<std::string> names = {"low", "middle", "high", "long"};
  std::vector<std::string> songs;
  // The keys are 48, 60, 72 and 84 and the lengths 4, 6, 8 and 64 beats, so each song has its own
  // WAV and a mixed-up output would show.
  for (size_t i = 0; i < names.size(); ++i) {
    dir.Write("songs/" + names[i] + ".mid",
              Notes(static_cast<uint8_t>(48 + 12 * i), i == 3 ? 64 : 4 + 2 * i));
    songs.push_back(dir.File("songs/" + names[i] + ".mid"));
  }
  // One job renders the songs in turn; three jobs are fewer than the four songs, so the last must
  // wait for a free worker.
  for (const char* jobs : {"1", "3"}) {
    const std::string out = dir.File(std::string("out-") + jobs);
    std::vector<std::string> args = {"render"};
    args.insert(args.end(), songs.begin(), songs.end());
    // The trailing slash names a directory, which the test leaves for the tool to create.
    args.insert(args.end(), {"-o", out + "/", "-j", jobs});
    const ToolRun r = Tool(args);
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(NamesIn(out),
              (std::set<std::string>{"high.wav", "long.wav", "low.wav", "middle.wav"}));
    for (size_t i = 0; i < names.size(); ++i) {
      const ToolRun alone = Tool({"render", songs[i], "-o", dir.File("alone.wav")});
      ASSERT_EQ(alone.code, 0) << alone.err;
      // Compared inside EXPECT_TRUE so that a mismatch doesn't print two binary files.
      EXPECT_TRUE(ReadWholeFile(out + "/" + names[i] + ".wav") == dir.Read("alone.wav"))
          << names[i] << " with -j " << jobs;
      EXPECT_NE(r.out.find(out + "/" + names[i] + ".wav: "), std::string::npos) << r.out;
    }
    EXPECT_NE(r.out.find("4 songs, "), std::string::npos) << r.out;
    EXPECT_NE(r.out.find(" of music in "), std::string::npos) << r.out;
  }
}

// The bad song stands between two good ones, so a batch that gave up at the first failure could
// lose fine.wav. The exit code is 1 although two songs were written, and the bad one leaves no
// WAV.
TEST_F(BatchRenderTest, AFailedSongIsNamedAndTheOthersComplete) {
  dir.Write("songs/good.mid", Notes(60, 4));
  dir.Write("songs/bad.mid", std::string("not a MIDI file"));
  dir.Write("songs/fine.mid", Notes(64, 4));
  const ToolRun r = Tool({"render", dir.File("songs/good.mid"), dir.File("songs/bad.mid"),
                          dir.File("songs/fine.mid"), "-o", dir.File("out/")});
  EXPECT_EQ(r.code, 1);
  EXPECT_NE(r.err.find("quavelox: " + dir.File("songs/bad.mid") + ": not a MIDI file"),
            std::string::npos)
      << r.err;
  EXPECT_NE(r.err.find("1 of 3 songs failed: " + dir.File("songs/bad.mid")), std::string::npos)
      << r.err;
  EXPECT_EQ(NamesIn(dir.File("out")), (std::set<std::string>{"fine.wav", "good.wav"}));
}

// The directory and the extension are both dropped, so tune.mid and other/tune.midi map to the
// same out/tune.wav. This is a usage error with exit code 2, not the 1 of a failed render.
TEST_F(BatchRenderTest, SongsThatWouldShareAWavAreRefusedBeforeAnyRender) {
  fs::create_directory(dir.File("songs/other"));
  dir.Write("songs/tune.mid", Notes(60, 4));
  dir.Write("songs/other/tune.midi", Notes(62, 4));
  const ToolRun r = Tool({"render", dir.File("songs/tune.mid"), dir.File("songs/other/tune.midi"),
                          "-o", dir.File("out/")});
  EXPECT_EQ(r.code, 2);
  EXPECT_NE(r.err.find("would both write " + dir.File("out/tune.wav")), std::string::npos) << r.err;
  EXPECT_FALSE(fs::exists(dir.File("out/tune.wav")));

  const ToolRun jobs =
      Tool({"render", dir.File("songs/tune.mid"), "-o", dir.File("one.wav"), "-j", "2"});
  EXPECT_EQ(jobs.code, 2) << "--jobs belongs to a batch";
}

TEST_F(BatchRenderTest, ASignalledBatchLeavesNoPartialFile) {
  std::vector<std::string> args = {QUAVELOX_TOOL_PATH, "render"};
  for (int i = 0; i < 4; ++i) {
    const std::string name = "songs/long" + std::to_string(i) + ".mid";
    // No tempo is set, so MIDI's default of 120 beats a minute applies and 3600 beats last 1800
    // seconds, long enough for the signal to arrive in mid-render.
    dir.Write(name, Notes(static_cast<uint8_t>(50 + i), 3600));  // half an hour each
    args.push_back(dir.File(name));
  }
  args.insert(args.end(), {"-o", dir.File("out/"), "-j", "2", "--bank", dir.File("bank")});
  // Must exist before the loop below, since NamesIn would throw if it looked before the tool had
  // made the directory.
  fs::create_directory(dir.File("out"));
  const pid_t pid = SpawnProcess(args, scratch.File("out"), scratch.File("err"));
  ASSERT_GT(pid, 0);
  // Signalled once both workers have their temporary files: the renders are under way.
  int status;
  // waitpid returns 0 while the tool is still running. Without that check, a tool that ended early
  // would leave this loop waiting for files forever.
  while (NamesIn(dir.File("out")).size() < 2) {
    ASSERT_EQ(waitpid(pid, &status, WNOHANG), 0) << "ended early: " << scratch.Read("err");
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  kill(pid, SIGTERM);  // to the tool alone, as a service manager would
  EXPECT_EQ(WaitProcess(pid), 128 + SIGTERM) << scratch.Read("err");
  EXPECT_NE(scratch.Read("err").find("interrupted"), std::string::npos) << scratch.Read("err");
  EXPECT_EQ(NamesIn(dir.File("out")), std::set<std::string>{}) << "no file is left behind";
}

TEST_F(BatchRenderTest, AKilledWorkerLeavesNoPartialFileAndItsSongIsNamedAsFailed) {
  dir.Write("songs/long.mid", Chords(40, 7200, 24));  // an hour: still rendering when killed
  dir.Write("songs/short.mid", Notes(60, 4));
  const std::string out = dir.File("out");
  const pid_t tool = SpawnProcess(
      {QUAVELOX_TOOL_PATH, "render", dir.File("songs/long.mid"), dir.File("songs/short.mid"), "-o",
       out + "/", "-j", "2", "--bank", dir.File("bank")},
      scratch.File("out"), scratch.File("err"));
  ASSERT_GT(tool, 0);
  // Killed, as the OOM killer would, once it is writing its temporary WAV.
  pid_t worker = -1;
  int status;
  while (worker < 0) {
    ASSERT_EQ(waitpid(tool, &status, WNOHANG), 0) << "ended early: " << scratch.Read("err");
    for (const pid_t child : ChildrenOf(tool)) {
      if (PartialOpenIn(child).find("/long.wav.") != std::string::npos) worker = child;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  kill(worker, SIGKILL);
  EXPECT_EQ(WaitProcess(tool), 1) << scratch.Read("err");
  const std::string err = scratch.Read("err");
  EXPECT_NE(err.find(dir.File("songs/long.mid") + ": the render process was killed by signal " +
                     std::to_string(SIGKILL)),
            std::string::npos)
      << err;
  EXPECT_NE(err.find("1 of 2 songs failed: " + dir.File("songs/long.mid")), std::string::npos)
      << err;
  EXPECT_EQ(NamesIn(out), std::set<std::string>{"short.wav"}) << "no partial file is left";
}

TEST_F(BatchRenderTest, AKilledToolLeavesNoPartialFileOnceItsWorkersEnd) {
  std::vector<std::string> args = {QUAVELOX_TOOL_PATH, "render"};
  for (int i = 0; i < 3; ++i) {
    const std::string name = "songs/long" + std::to_string(i) + ".mid";
    dir.Write(name, Chords(static_cast<uint8_t>(40 + i), 7200, 24));  // an hour each
    args.push_back(dir.File(name));
  }
  const std::string out = dir.File("out");
  args.insert(args.end(), {"-o", out + "/", "-j", "2", "--bank", dir.File("bank")});
  const pid_t tool = SpawnProcess(args, scratch.File("out"), scratch.File("err"));
  ASSERT_GT(tool, 0);
  // Killed once both workers are writing: they outlive it, and must remove their own files.
  std::vector<pid_t> workers;
  int status;
  while (workers.size() < 2) {
    ASSERT_EQ(waitpid(tool, &status, WNOHANG), 0) << "ended early: " << scratch.Read("err");
    workers.clear();
    for (const pid_t child : ChildrenOf(tool)) {
      if (!PartialOpenIn(child).empty()) workers.push_back(child);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  kill(tool, SIGKILL);
  EXPECT_EQ(WaitProcess(tool), 128 + SIGKILL);
  for (const pid_t worker : workers)
    ASSERT_TRUE(AwaitEnd(worker, std::chrono::minutes(1)))
        << "worker " << worker << " outlived the tool";
  EXPECT_EQ(PartialsIn(out), std::set<std::string>{});
}

TEST_F(BatchRenderTest, ABatchWiderThanTheOpenFileLimitRendersEverySong) {
  struct Case {
    rlim_t soft;
    std::optional<rlim_t> hard;  // unchanged when not given
    const char* jobs;
    int songs;
    bool notice;  // the limit holds the batch below -j, which stderr says once
  };
  const Case cases[] = {
      {64, 64, "100", 160, true},
      {32, 32, "1024", 60, true},
      // Only the soft limit is low: the tool may raise it as far as the hard one.
      {24, std::nullopt, "64", 80, false},
  };
  dir.Write("song.mid", Notes(60, 2));
  const std::string song = dir.Read("song.mid");
  for (const Case& c : cases) {
    const std::string label = "ulimit -n " + std::to_string(c.soft) + ", -j " + c.jobs;
    const std::string out = dir.File("out-" + std::to_string(c.soft) + "/");
    std::vector<std::string> args = {QUAVELOX_TOOL_PATH, "render"};
    std::set<std::string> wavs;
    for (int i = 0; i < c.songs; ++i) {
      const std::string name = SongName(i);
      if (!fs::exists(dir.File("songs/" + name + ".mid")))
        dir.Write("songs/" + name + ".mid", song);
      args.push_back(dir.File("songs/" + name + ".mid"));
      wavs.insert(name + ".wav");
    }
    args.insert(args.end(), {"-o", out, "-j", c.jobs, "--bank", dir.File("bank")});
    const pid_t pid =
        SpawnWithFileLimit(args, scratch.File("out"), scratch.File("err"), c.soft, c.hard);
    ASSERT_GT(pid, 0);
    EXPECT_EQ(WaitProcess(pid), 0) << label << ": " << scratch.Read("err");
    EXPECT_EQ(NamesIn(out), wavs) << label;
    const std::string err = scratch.Read("err");
    EXPECT_EQ(Occurrences(err, "open-file limit"), c.notice ? 1u : 0u) << label << ": " << err;
    EXPECT_EQ(Occurrences(err, "\n"), c.notice ? 1u : 0u) << label << ": nothing else: " << err;
  }
}

TEST_F(BatchRenderTest, ASongTheLimitsNeverLetStartIsNamed) {
  // Five files: the three standard ones and a worker's pipe leave no room for its WAV.
  dir.Write("songs/a.mid", Notes(60, 2));
  dir.Write("songs/b.mid", Notes(62, 2));
  const pid_t pid = SpawnWithFileLimit(
      {QUAVELOX_TOOL_PATH, "render", dir.File("songs/a.mid"), dir.File("songs/b.mid"), "-o",
       dir.File("out/"), "-j", "2", "--bank", dir.File("bank")},
      scratch.File("out"), scratch.File("err"), 5, 5);
  ASSERT_GT(pid, 0);
  EXPECT_EQ(WaitProcess(pid), 1) << scratch.Read("err");
  const std::string err = scratch.Read("err");
  for (const char* song : {"songs/a.mid", "songs/b.mid"}) {
    EXPECT_NE(err.find("quavelox: " + dir.File(song) + ": can't start a render process: "),
              std::string::npos)
        << err;
  }
  EXPECT_NE(err.find("2 of 2 songs failed"), std::string::npos) << err;
  EXPECT_EQ(NamesIn(dir.File("out")), std::set<std::string>{});
}

TEST_F(BatchRenderTest, ABatchWhoseFileLimitIsLoweredUnderItRendersEverySong) {
  struct Case {
    const char* what;
    int songs;
    uint32_t beats;  // of each song, at two a second
    const char* jobs;
    size_t running;  // workers under way when the limit is lowered
    rlim_t lowered;
  };
  const Case cases[] = {
      // The three standard files and six workers' pipes fill eleven: each further song starts
      // as another ends. A worker started now has the lower limit too, room for what it opens.
      {"songs wait for a worker", 18, 600, "12", 1, 11},
      // Fewer files than workers: poll() can't take them all at once.
      {"more workers than files", 6, 2400, "6", 6, 5},
  };
  for (const Case& c : cases) {
    const std::vector<uint8_t> song = Chords(40, c.beats, 24);
    // Each WAV a link to /dev/null, which costs no disk.
    const std::string out = dir.File(std::string("out-") + c.jobs);
    fs::create_directory(out);
    std::vector<std::string> args = {QUAVELOX_TOOL_PATH, "render"};
    for (int i = 0; i < c.songs; ++i) {
      const std::string name = SongName(i);
      dir.Write("songs/" + name + ".mid", song);
      fs::create_symlink("/dev/null", out + "/" + name + ".wav");
      args.push_back(dir.File("songs/" + name + ".mid"));
    }
    args.insert(args.end(), {"-o", out + "/", "-j", c.jobs, "--bank", dir.File("bank")});
    const pid_t tool = SpawnWithFileLimit(args, scratch.File("out"), scratch.File("err"),
                                          std::nullopt, std::nullopt);
    ASSERT_GT(tool, 0);
    int status;
    while (ChildrenOf(tool).size() < c.running) {
      ASSERT_EQ(waitpid(tool, &status, WNOHANG), 0) << c.what << ": ended early";
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    // After the tool chose its number of workers from the limit it started with.
    const struct rlimit lower = {c.lowered, c.lowered};
    ASSERT_EQ(prlimit(tool, RLIMIT_NOFILE, &lower, nullptr), 0) << std::strerror(errno);
    if (!AwaitEnd(tool, std::chrono::minutes(5))) {
      kill(tool, SIGKILL);
      WaitProcess(tool);
      FAIL() << c.what << ": the batch never ended";
    }
    EXPECT_EQ(WaitProcess(tool), 0) << c.what << ": " << scratch.Read("err");
    const std::string printed = scratch.Read("out");
    for (int i = 0; i < c.songs; ++i) {
      EXPECT_NE(printed.find(out + "/" + SongName(i) + ".wav: "), std::string::npos)
          << c.what << ", song " << i << ": " << printed;
    }
  }
}

// Only the last extension goes, so d.e.mid becomes d.e.wav, and a leading dot doesn't start one:
// .hidden keeps its name.
TEST(BatchOutputNameTest, IsTheSongsNameWithoutItsExtension) {
  const std::pair<const char*, const char*> cases[] = {
      {"a.mid", "out/a.wav"},     {"dir/b.midi", "out/b.wav"},    {"c", "out/c.wav"},
      {"d.e.mid", "out/d.e.wav"}, {".hidden", "out/.hidden.wav"}, {"/x/y/z.kar", "out/z.wav"},
  };
  for (auto [song, wav] : cases)
    EXPECT_EQ(BatchOutputName("out/", song), wav) << song;
  // The output directory already ends in a slash, so the root gives /a.wav and not //a.wav.
  EXPECT_EQ(BatchOutputName("/", "a.mid"), "/a.wav");
}

}  // namespace
