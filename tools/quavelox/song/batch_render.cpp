#include "song/batch_render.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#if defined(__linux__)
#include <sys/prctl.h>
#endif

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdio>
#include <cstring>
#include <map>
#include <numeric>
#include <thread>

#include "cli/command.h"
#include "cli/interrupt.h"
#include "cli/output_file.h"
#include "cli/status_line.h"
#include "platform/terminal.h"
#include "song/song_losses.h"
#include "units.h"

namespace {

using Clock = std::chrono::steady_clock;

// What a worker tells the tool: progress now and then, and once the outcome. One record is one
// write of less than PIPE_BUF bytes, so records never interleave or tear.
struct WorkerReport {
  bool done;
  bool ok;
  RenderProgress progress;
  RenderSummary summary;
  // A fixed array, because the record crosses to another process as raw bytes, where a
  // std::string's pointer would mean nothing. RunWorker cuts longer text to 511 characters.
  char error[512];
};
static_assert(sizeof(WorkerReport) <= PIPE_BUF);

// False when the tool is gone: its end of the pipe is closed.
bool WriteReport(int fd, const WorkerReport& report) {
  const auto* p = reinterpret_cast<const char*>(&report);
  size_t left = sizeof report;
  while (left > 0) {
    const ssize_t n = write(fd, p, left);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    p += n;
    left -= static_cast<size_t>(n);
  }
  return true;
}

void ReportProgress(const RenderProgress& progress, void* user) {
  WorkerReport report{};
  report.progress = progress;
  // No one is left to take the song: the worker stops as the tool's death signal would stop
  // it, and removes its file.
  if (!WriteReport(*static_cast<int*>(user), report)) raise(SIGTERM);
}

// The worker: renders one song into the output the tool began for it and reports, then leaves
// without running anything of the tool's own exit (its buffered output belongs to the tool).
// It shares the tool's interrupt handlers, so SIGTERM stops the render and removes the file.
[[noreturn]] void RunWorker(RenderOptions options, int fd, pid_t tool) {
#if defined(__linux__)
  // Whatever ends the tool, even SIGKILL, stops the worker the same way.
  prctl(PR_SET_PDEATHSIG, SIGTERM);
#endif
  // A report to a tool that is gone fails with EPIPE instead of killing the worker with its
  // file still there.
  signal(SIGPIPE, SIG_IGN);
  if (getppid() != tool) {  // the tool died before the death signal was asked for
    DiscardOutputFile(&*options.begunOutput);
    _exit(0);
  }
  options.stop = InterruptFlag();
  options.progress = ReportProgress;
  options.progressUser = &fd;
  WorkerReport report{};
  std::string error;
  report.ok = RenderSong(options, &report.summary, &error);
  report.done = true;
  std::snprintf(report.error, sizeof report.error, "%s", error.c_str());
  WriteReport(fd, report);
  _exit(0);
}

struct Worker {
  pid_t pid = -1;
  int fd = -1;
  size_t job = 0;
  WorkerReport report{};  // the record being read
  size_t got = 0;         // bytes of it read so far
  double fraction = 0;    // of the song rendered
  bool done = false;
  WorkerReport outcome{};
  // The temporary WAV the tool made for the worker (empty for a device or FIFO), removed when
  // the worker ends without having named it, if it is still the file that was made.
  std::string temporary;
  dev_t device = 0;
  ino_t inode = 0;
};

// Out of file descriptors or processes: a want that passes as workers end.
bool IsOutOfRoom(int error) {
  return error == EMFILE || error == ENFILE || error == EAGAIN;
}

// File descriptors the tool holds now.
rlim_t OpenDescriptors() {
  rlim_t open = 0;
  if (DIR* fds = opendir("/dev/fd")) {
    while (const dirent* entry = readdir(fds))
      open += entry->d_name[0] != '.';
    closedir(fds);
    return open > 0 ? open - 1 : 0;  // the listing's own
  }
  for (int fd = 0; fd < 1024; ++fd)
    open += fcntl(fd, F_GETFD) != -1;
  return open;
}

// Each worker holds one of the tool's file descriptors (its pipe), and starting one takes two
// more for a moment (the pipe's other end and the temporary). The spares are for the tool's own
// needs and for the worker's, which has the tool's limit: the song and bank files it reads.
constexpr rlim_t kStartDescriptors = 2;
constexpr rlim_t kSpareDescriptors = 8;

// How many songs the process limits let the tool render at once, up to `wanted`, raising the
// soft open-file limit toward the hard one as far as that takes; the reason in `*notice` when
// that is fewer.
size_t JobsTheLimitsAllow(size_t wanted, std::string* notice) {
  size_t jobs = wanted;
  struct rlimit files;
  if (getrlimit(RLIMIT_NOFILE, &files) == 0 && files.rlim_cur != RLIM_INFINITY) {
    const rlim_t held = OpenDescriptors() + kStartDescriptors + kSpareDescriptors;
    const rlim_t needed = held + wanted;
    if (files.rlim_cur < needed) {
      struct rlimit raised = files;
      raised.rlim_cur = files.rlim_max == RLIM_INFINITY ? needed : std::min(needed, files.rlim_max);
      if (setrlimit(RLIMIT_NOFILE, &raised) == 0) files = raised;
    }
    const size_t room = files.rlim_cur > held ? files.rlim_cur - held : 1;
    if (room < jobs) {
      jobs = room;
      *notice = "the open-file limit (" + std::to_string(files.rlim_cur) + ")";
    }
  }
  // The tool is one of the user's processes; others the user runs show as forks that fail.
  struct rlimit processes;
  if (getrlimit(RLIMIT_NPROC, &processes) == 0 && processes.rlim_cur != RLIM_INFINITY) {
    const size_t room = processes.rlim_cur > 1 ? processes.rlim_cur - 1 : 1;
    if (room < jobs) {
      jobs = room;
      *notice = "the process limit (" + std::to_string(processes.rlim_cur) + ")";
    }
  }
  if (jobs < wanted) {
    *notice = (jobs == 1 ? std::string("rendering one song at a time")
                         : "rendering " + std::to_string(jobs) + " songs at once") +
              ", as many as " + *notice + " allows";
  }
  return jobs;
}

// poll() refuses more descriptors than the open-file limit, which may have been lowered under a
// running batch: then the workers are polled a limit's worth at a time, without waiting, and a
// pause stands in for the wait.
int PollInSlices(std::vector<pollfd>* polled) {
  struct rlimit files;
  size_t slice = polled->size();
  if (getrlimit(RLIMIT_NOFILE, &files) == 0 && files.rlim_cur < slice)
    slice = std::max<size_t>(files.rlim_cur, 1);
  int ready = 0;
  for (size_t at = 0; at < polled->size(); at += slice)
    ready += std::max(0, poll(polled->data() + at, std::min(slice, polled->size() - at), 0));
  if (ready == 0) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  return ready;
}

// Rounds to whole tenths first, so a carry reaches the seconds and minutes: 75.26 becomes 753
// tenths and prints as "1:15.3"; 3725 prints as "1:02:05.0".
std::string MusicTime(double seconds) {
  const auto tenths = static_cast<long long>(seconds * 10 + 0.5);
  const long long h = tenths / 36000, m = tenths / 600 % 60, s = tenths / 10 % 60, t = tenths % 10;
  char text[32];
  if (h > 0) {
    std::snprintf(text, sizeof text, "%lld:%02lld:%02lld.%lld", h, m, s, t);
  } else {
    std::snprintf(text, sizeof text, "%lld:%02lld.%lld", m, s, t);
  }
  return text;
}

// One file to render: a song, or one channel of it.
struct BatchJob {
  size_t song;
  int channel;  // 1-16 for a stem, 0 for the whole song
  std::string output;
};

// A song's jobs as they complete: its loss report and JSON object come once all are done.
struct SongTally {
  size_t pending = 0;
  bool failed = false;
  std::string error;
  SongLosses losses;
  RenderSummary whole;  // the largest figures of its files
  std::string stemsJson;
  uint8_t program[kSongChannels]{};
};

// The jobs of every song; a song whose stems can't be surveyed gets none and its error.
std::vector<BatchJob> PlanJobs(const BatchOptions& o, std::vector<SongTally>* tallies) {
  const char* extension = ContainerName(o.render.format.container);
  std::vector<BatchJob> jobs;
  tallies->assign(o.songs.size(), SongTally{});
  for (size_t i = 0; i < o.songs.size(); ++i) {
    SongTally& t = (*tallies)[i];
    if (!o.stems) {
      jobs.push_back({i, 0, BatchOutputName(o.directory, o.songs[i], extension)});
      t.pending = 1;
      continue;
    }
    SongChannels channels;
    SongLosses losses;
    if (!SurveySongFile(o.songs[i], &channels, &losses, &t.error)) {
      t.failed = true;
      continue;
    }
    std::copy(std::begin(channels.program), std::end(channels.program), t.program);
    for (int c = 0; c < kSongChannels; ++c) {
      if (!(channels.sounding & (1u << c))) continue;
      jobs.push_back({i, c + 1, BatchOutputName(o.directory, o.songs[i], extension, c + 1)});
      ++t.pending;
    }
  }
  return jobs;
}

class Batch {
 public:
  Batch(const BatchOptions& options, size_t jobs, std::vector<BatchJob> plan,
        std::vector<SongTally> tallies)
      : o_(options), jobs_(jobs), plan_(std::move(plan)), tallies_(std::move(tallies)) {}

  int Run() {
    const auto start = Clock::now();
    for (size_t i = 0; i < tallies_.size(); ++i) {
      if (tallies_[i].failed) Fail(i, tallies_[i].error);
      if (!tallies_[i].failed && tallies_[i].pending == 0) {
        std::fprintf(stderr, "quavelox: %s: no channel has a note to play; no stems written\n",
                     o_.songs[i].c_str());
        FinishSong(i);
      }
    }
    std::vector<size_t> order(plan_.size());
    std::iota(order.begin(), order.end(), size_t{0});
    // Longest first, by file size, so no long song starts last and runs alone.
    std::vector<off_t> sizes(o_.songs.size(), 0);
    for (size_t i = 0; i < o_.songs.size(); ++i) {
      struct stat st;
      if (stat(o_.songs[i].c_str(), &st) == 0) sizes[i] = st.st_size;
    }
    std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) {
      return sizes[plan_[a].song] > sizes[plan_[b].song];
    });

    size_t next = 0;
    bool forwarded = false;
    auto nextBar = Clock::now();
    while (next < order.size() || !running_.empty()) {
      while (next < order.size() && running_.size() < jobs_ && !awaitingRoom_ && !Interrupted()) {
        // A song that can't start for want of a descriptor or a process waits for a worker
        // to end.
        if (Start(order[next]) == Started::kNoRoom) {
          awaitingRoom_ = true;
        } else {
          ++next;
        }
      }
      if (Interrupted()) {
        next = order.size();
        if (!forwarded) ForwardInterrupt();
        forwarded = true;
      }
      if (running_.empty()) break;
      Wait();
      if (o_.progress && Clock::now() >= nextBar) {
        nextBar = Clock::now() + std::chrono::milliseconds(100);
        ShowBar(start);
      }
    }
    if (o_.progress) ClearStatusLine();

    const double wall = std::chrono::duration<double>(Clock::now() - start).count();
    // With --json standard output holds the objects alone.
    std::fprintf(o_.json ? stderr : stdout, "%s, %s of music in %.1f s, %.0fx real time\n",
                 CountOf(rendered_, "song").c_str(), MusicTime(musicSeconds_).c_str(), wall,
                 wall > 0 ? musicSeconds_ / wall : 0.0);
    if (Interrupted()) {
      std::fprintf(stderr, "quavelox: interrupted; %zu of %s %s not written\n",
                   o_.songs.size() - rendered_, CountOf(o_.songs.size(), "song").c_str(),
                   o_.songs.size() - rendered_ == 1 ? "was" : "were");
      return InterruptedExitCode();
    }
    if (!failed_.empty()) {
      std::string names;
      for (size_t i : failed_)
        names += (names.empty() ? "" : ", ") + o_.songs[i];
      std::fprintf(stderr, "quavelox: %zu of %s failed: %s\n", failed_.size(),
                   CountOf(o_.songs.size(), "song").c_str(), names.c_str());
      return 1;
    }
    return 0;
  }

 private:
  enum class Started { kYes, kFailed, kNoRoom };

  Started Start(size_t job) {
    const size_t song = plan_[job].song;
    const std::string& name = o_.songs[song];
    const std::string& output = plan_[job].output;
    int fds[2];
    if (pipe(fds) != 0) return CantStart(job, errno);
    // The temporary is made before the fork, so the tool knows its name whatever becomes of
    // the worker.
    OutputFile begun;
    std::string error;
    errno = 0;
    if (!BeginOutputFile(output, name, &begun, &error)) {
      const int reason = errno;
      close(fds[0]);
      close(fds[1]);
      if (reason == EMFILE || reason == ENFILE) return CantStart(job, reason);
      ++jobsEnded_;
      JobFailed(job, error);
      return Started::kFailed;
    }
    struct stat made {};
    if (begun.fd >= 0) fstat(begun.fd, &made);
    std::fflush(nullptr);
    const pid_t tool = getpid();
    const pid_t pid = fork();
    if (pid == 0) {
      close(fds[0]);
      for (const auto& [fd, worker] : running_)
        close(fd);
      RenderOptions options = o_.render;
      options.song = name;
      options.output = output;
      options.begunOutput = begun;
      if (plan_[job].channel > 0) options.playedChannels = uint16_t(1u << (plan_[job].channel - 1));
      RunWorker(options, fds[1], tool);
    }
    const int reason = errno;
    close(fds[1]);
    if (pid < 0) {
      close(fds[0]);
      DiscardOutputFile(&begun);
      return CantStart(job, reason);
    }
    if (begun.fd >= 0) close(begun.fd);  // the worker's to write
    Worker& w = running_[fds[0]];
    w.pid = pid;
    w.fd = fds[0];
    w.job = job;
    w.temporary = begun.temporary;
    w.device = made.st_dev;
    w.inode = made.st_ino;
    return Started::kYes;
  }

  // A start the system refused: the song waits while a worker runs, whose end may make room;
  // with none running it fails.
  Started CantStart(size_t job, int error) {
    if (IsOutOfRoom(error) && !running_.empty()) return Started::kNoRoom;
    ++jobsEnded_;
    JobFailed(
        job, o_.songs[plan_[job].song] + ": can't start a render process: " + std::strerror(error));
    return Started::kFailed;
  }

  // Waits up to a tenth of a second for reports, and takes every worker that has ended.
  void Wait() {
    std::vector<pollfd> polled;
    for (const auto& [fd, worker] : running_)
      polled.push_back({fd, POLLIN, 0});
    int ready = poll(polled.data(), polled.size(), 100);
    if (ready < 0 && errno == EINVAL) ready = PollInSlices(&polled);
    if (ready <= 0) return;
    for (const pollfd& p : polled) {
      if (p.revents == 0) continue;
      Worker& w = running_[p.fd];
      auto* into = reinterpret_cast<char*>(&w.report) + w.got;
      const ssize_t n = read(w.fd, into, sizeof w.report - w.got);
      if (n < 0 && errno == EINTR) continue;
      if (n > 0) {
        w.got += static_cast<size_t>(n);
        if (w.got == sizeof w.report) Take(&w);
        continue;
      }
      End(&w);
      running_.erase(p.fd);
    }
  }

  void Take(Worker* w) {
    w->got = 0;
    if (!w->report.done) {
      const RenderProgress& p = w->report.progress;
      // Frames rendered pass the expected count during the tail after the last event, hence the
      // cap at 1. With 661,500 of 1,323,000 frames the fraction is 0.5.
      w->fraction = p.framesExpected
                        ? std::min(1.0, static_cast<double>(p.framesRendered) / p.framesExpected)
                        : 0.0;
      return;
    }
    w->done = true;
    w->outcome = w->report;
  }

  void End(Worker* w) {
    ++jobsEnded_;
    close(w->fd);
    int status = 0;
    while (waitpid(w->pid, &status, 0) < 0 && errno == EINTR) {
    }
    awaitingRoom_ = false;
    if (!w->done || !w->outcome.ok) RemoveTemporary(*w);
    const BatchJob& job = plan_[w->job];
    const std::string& song = o_.songs[job.song];
    if (!w->done) {
      const std::string how = WIFSIGNALED(status)
                                  ? "was killed by signal " + std::to_string(WTERMSIG(status))
                                  : "ended without a result";
      JobFailed(w->job, song + ": the render process " + how);
      return;
    }
    if (!w->outcome.ok) {
      if (!w->outcome.summary.interrupted) {
        JobFailed(w->job, w->outcome.error);
      } else {
        tallies_[job.song].failed = true;  // no report for a song cut short
      }
      return;
    }
    const RenderSummary& summary = w->outcome.summary;
    musicSeconds_ += static_cast<double>(summary.frames) / summary.rate;
    if (o_.progress) ClearStatusLine();
    SongTally& t = tallies_[job.song];
    if (job.channel > 0) {
      const std::string sound = ChannelSoundName(job.channel - 1, t.program[job.channel - 1]);
      if (!o_.json) {
        std::printf("%s (channel %d, %s): %s\n", job.output.c_str(), job.channel, sound.c_str(),
                    DescribeRender(summary).c_str());
      }
      if (!t.stemsJson.empty()) t.stemsJson += ',';
      t.stemsJson += "{\"channel\":" + std::to_string(job.channel) +
                     ",\"program\":" + JsonString(sound) + ",\"output\":" + JsonString(job.output) +
                     "," + SummaryJsonFields(summary) + "}";
      AddNoteLosses(summary.losses, &t.losses);
      // The survey's part is the same in every stem.
      const SongLosses counts = t.losses;
      t.losses = summary.losses;
      t.losses.stolenNotes = counts.stolenNotes;
      t.losses.outOfRangeNotes = counts.outOfRangeNotes;
      t.whole.frames = std::max(t.whole.frames, summary.frames);
      t.whole.rate = summary.rate;
      t.whole.peak = std::max(t.whole.peak, summary.peak);
      t.whole.clipped += summary.clipped;
      t.whole.mostVoices = std::max(t.whole.mostVoices, summary.mostVoices);
    } else {
      if (!o_.json) PrintRenderReport(song, job.output, summary, stdout);
      t.losses = summary.losses;
      t.whole = summary;
    }
    std::fflush(stdout);
    if (--t.pending == 0 && !t.failed) FinishSong(job.song);
  }

  // A song whose files are all written: its loss report and its JSON object.
  void FinishSong(size_t song) {
    ++rendered_;
    const SongTally& t = tallies_[song];
    if (o_.warnings) PrintLosses(o_.songs[song], t.losses);
    if (!o_.json) return;
    std::string object = "{\"file\":" + JsonString(o_.songs[song]) + ",\"output\":";
    object += JsonString(o_.stems ? o_.directory : plan_output(song));
    object += "," + SummaryJsonFields(t.whole) + ",\"losses\":" + LossesJson(t.losses);
    if (o_.stems) object += ",\"stems\":[" + t.stemsJson + "]";
    object += "}";
    std::printf("%s\n", object.c_str());
    std::fflush(stdout);
  }

  std::string plan_output(size_t song) const {
    for (const BatchJob& j : plan_) {
      if (j.song == song) return j.output;
    }
    return "";
  }

  // A job that failed fails its song, once.
  void JobFailed(size_t job, const std::string& error) {
    SongTally& t = tallies_[plan_[job].song];
    --t.pending;
    if (t.failed) {
      std::fprintf(stderr, "quavelox: %s\n", error.c_str());
      return;
    }
    t.failed = true;
    Fail(plan_[job].song, error);
  }

  // A worker that ended without completing its WAV (killed, say) may have left its temporary.
  static void RemoveTemporary(const Worker& w) {
    struct stat now;
    if (!w.temporary.empty() && lstat(w.temporary.c_str(), &now) == 0 && now.st_dev == w.device &&
        now.st_ino == w.inode) {
      unlink(w.temporary.c_str());
    }
  }

  void Fail(size_t song, const std::string& error) {
    failed_.push_back(song);
    if (o_.progress) ClearStatusLine();
    std::fprintf(stderr, "quavelox: %s\n", error.c_str());
    if (o_.json) {
      std::printf("{\"file\":%s,\"error\":%s}\n", JsonString(o_.songs[song]).c_str(),
                  JsonString(error).c_str());
      std::fflush(stdout);
    }
  }

  // Workers share the tool's terminal and so its Ctrl-C; a signal sent to the tool alone is
  // passed on, so each worker stops and removes its file.
  void ForwardInterrupt() {
    // The flag holds the signal number itself. Each pid here still belongs to its worker, since
    // End reaps it just before Wait erases the entry.
    for (const auto& [fd, worker] : running_)
      kill(worker.pid, *InterruptFlag());
  }

  void ShowBar(Clock::time_point start) {
    double finished = static_cast<double>(jobsEnded_);
    for (const auto& [fd, worker] : running_)
      finished += worker.fraction;
    const double fraction = plan_.empty() ? 1.0 : finished / plan_.size();
    const double wall = std::chrono::duration<double>(Clock::now() - start).count();
    char text[128];
    std::snprintf(text, sizeof text, "%zu/%s  %s of music  %.0fx real time",
                  rendered_ + failed_.size(), CountOf(o_.songs.size(), "song").c_str(),
                  MusicTime(musicSeconds_).c_str(), wall > 0 ? musicSeconds_ / wall : 0.0);
    DrawBarLine(fraction, text, StandardErrorColumns());
  }

  const BatchOptions& o_;
  const size_t jobs_;  // workers at once
  const std::vector<BatchJob> plan_;
  std::vector<SongTally> tallies_;  // by song
  size_t jobsEnded_ = 0;
  bool awaitingRoom_ = false;      // a start was refused until a worker ends
  std::map<int, Worker> running_;  // by the read end of each worker's pipe
  std::vector<size_t> failed_;
  size_t rendered_ = 0;
  double musicSeconds_ = 0;
};

}  // namespace

std::string BatchOutputName(const std::string& directory, const std::string& song,
                            const char* extension, int channel) {
  const size_t slash = song.rfind('/');
  std::string name = slash == std::string::npos ? song : song.substr(slash + 1);
  const size_t dot = name.rfind('.');
  if (dot != std::string::npos && dot > 0) name.resize(dot);
  if (song == "-") name = "stdin";
  std::string dir = directory;
  while (!dir.empty() && dir.back() == '/')
    dir.pop_back();
  if (channel > 0) {
    char stem[16];
    std::snprintf(stem, sizeof stem, ".ch%02d", channel);
    name += stem;
  }
  return dir + "/" + name + "." + extension;
}

int RenderBatch(const BatchOptions& o, std::string* usage) {
  std::map<std::string, std::string> outputs;  // output name -> the song that writes it
  const char* extension = ContainerName(o.render.format.container);
  for (const std::string& song : o.songs) {
    const auto [at, added] = outputs.emplace(BatchOutputName(o.directory, song, extension), song);
    if (!added) {
      *usage = at->second + " and " + song + " would both write " + at->first;
      return kExitUsage;
    }
  }
  if (mkdir(o.directory.c_str(), 0777) != 0 && errno != EEXIST) {
    std::fprintf(stderr, "quavelox: %s: can't be created: %s\n", o.directory.c_str(),
                 std::strerror(errno));
    return 1;
  }
  std::string notice;
  std::vector<SongTally> tallies;
  std::vector<BatchJob> plan = PlanJobs(o, &tallies);
  const size_t wanted = std::clamp<size_t>(plan.size(), 1, std::max(o.jobs, 1));
  const size_t jobs = JobsTheLimitsAllow(wanted, &notice);
  if (!notice.empty()) std::fprintf(stderr, "quavelox: %s\n", notice.c_str());
  const InterruptScope interrupt;
  return Batch(o, jobs, std::move(plan), std::move(tallies)).Run();
}

int AvailableProcessors() {
  cpu_set_t set;
  // The affinity mask respects a restriction to some of the processors, which the online count
  // below ignores. That count is the fallback when the call fails.
  if (sched_getaffinity(0, sizeof set, &set) == 0) return std::max(1, CPU_COUNT(&set));
  const long online = sysconf(_SC_NPROCESSORS_ONLN);
  return online > 0 && online < INT_MAX ? static_cast<int>(online) : 1;
}
