// Lines written to a file descriptor by a thread of their own, so that the thread that makes
// them never waits for a reader: a reader that lags (a pipe nobody reads, a terminal on hold)
// costs lines, each counted, never time. `live` writes --dump and its warnings this way, because
// the loop that makes them is the one that feeds the engine.
//
// Each line goes out in one write(2) of its own: on a pipe, where lines of up to PIPE_BUF bytes
// are written whole, those of two writers on one pipe (2>&1) never mix.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>

class LineWriter {
 public:
  // Writes to `fd`, which it does not close, with up to `capacity` lines waiting.
  LineWriter(int fd, size_t capacity);
  // Finish with a short wait.
  ~LineWriter();
  LineWriter(const LineWriter&) = delete;
  LineWriter& operator=(const LineWriter&) = delete;

  // Queues `line` and a newline; false when `capacity` lines are waiting already, and then the
  // line is dropped and counted. Never blocks on the writing (one thread calls it).
  bool Write(std::string line);

  // Whether every line queued has been written (or failed).
  bool Idle() const;

  // Lines dropped since the last call: found the queue full, or their write failed.
  uint64_t TakeDropped();

  // Waits up to `limit` for the queued lines to be written, then lets the thread go; true when
  // all were written. A thread still blocked in write(2) is left to the process's exit, with
  // the lines it holds.
  bool Finish(std::chrono::milliseconds limit);

 private:
  struct State;
  std::shared_ptr<State> state_;  // shared with the thread, which may outlive this object
  std::thread thread_;
};
