#include "live/line_writer.h"

#include <poll.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <deque>
#include <mutex>

namespace {

// How long the destructor waits for lines still queued.
constexpr auto kDestructorWait = std::chrono::milliseconds(100);

// Writes all of `text`; false on an error (a closed reader with SIGPIPE ignored, a full disk).
bool WriteAll(int fd, const std::string& text) {
  size_t done = 0;
  while (done < text.size()) {
    const ssize_t n = write(fd, text.data() + done, text.size() - done);
    if (n > 0) {
      done += static_cast<size_t>(n);
    } else if (n < 0 && errno == EAGAIN) {
      // Made non-blocking by another process that shares it: wait as a blocking write would.
      pollfd p{fd, POLLOUT, 0};
      poll(&p, 1, -1);
    } else if (!(n < 0 && errno == EINTR)) {
      return false;
    }
  }
  return true;
}

}  // namespace

// The queue between the two threads; the lock is held only to move a line in or out, never
// across a write.
struct LineWriter::State {
  int fd;
  size_t capacity;
  std::mutex mutex;
  std::condition_variable wake;     // a line queued, or closing
  std::condition_variable drained;  // the last queued line written
  std::deque<std::string> lines;
  bool writing = false;  // the thread holds a line it has not finished writing
  bool closing = false;
  std::atomic<uint64_t> dropped{0};

  bool IdleLocked() const { return lines.empty() && !writing; }
};

LineWriter::LineWriter(int fd, size_t capacity) : state_(std::make_shared<State>()) {
  state_->fd = fd;
  state_->capacity = capacity;
  thread_ = std::thread([s = state_] {
    for (;;) {
      std::string line;
      {
        std::unique_lock<std::mutex> lock(s->mutex);
        s->wake.wait(lock, [&] { return !s->lines.empty() || s->closing; });
        if (s->lines.empty()) return;
        line = std::move(s->lines.front());
        s->lines.pop_front();
        s->writing = true;
      }
      if (!WriteAll(s->fd, line)) s->dropped.fetch_add(1, std::memory_order_relaxed);
      std::lock_guard<std::mutex> lock(s->mutex);
      s->writing = false;
      if (s->lines.empty()) s->drained.notify_all();
    }
  });
}

LineWriter::~LineWriter() {
  if (thread_.joinable()) Finish(kDestructorWait);
}

bool LineWriter::Write(std::string line) {
  line += '\n';
  std::lock_guard<std::mutex> lock(state_->mutex);
  if (state_->closing || state_->lines.size() >= state_->capacity) {
    state_->dropped.fetch_add(1, std::memory_order_relaxed);
    return false;
  }
  state_->lines.push_back(std::move(line));
  state_->wake.notify_one();
  return true;
}

bool LineWriter::Idle() const {
  std::lock_guard<std::mutex> lock(state_->mutex);
  return state_->IdleLocked();
}

uint64_t LineWriter::TakeDropped() {
  return state_->dropped.exchange(0, std::memory_order_relaxed);
}

bool LineWriter::Finish(std::chrono::milliseconds limit) {
  if (!thread_.joinable()) return Idle();
  bool written;
  {
    std::unique_lock<std::mutex> lock(state_->mutex);
    state_->closing = true;
    state_->wake.notify_one();
    written = state_->drained.wait_for(lock, limit, [&] { return state_->IdleLocked(); });
  }
  if (written) {
    thread_.join();
  } else {
    thread_.detach();  // it holds its own share of the state
  }
  return written;
}
