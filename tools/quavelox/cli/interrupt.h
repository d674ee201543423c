// Ctrl-C, a hang-up or a polite kill during a long command (render, play): while an
// InterruptScope lives, SIGINT, SIGTERM and SIGHUP only record the signal, which the command
// polls so that it can stop cleanly, remove what it had not finished, and exit 128 + the signal.
#pragma once

#include <csignal>
#include <iterator>

// Clears the flag and takes the three signals; the destructor gives each back to its previous
// handler and leaves the flag as it is. One at a time, on the main thread. The handlers do not
// restart system calls, so a blocking open or write returns EINTR and the command sees the flag.
class InterruptScope {
 public:
  InterruptScope();
  ~InterruptScope();
  InterruptScope(const InterruptScope&) = delete;
  InterruptScope& operator=(const InterruptScope&) = delete;

 private:
  static constexpr int kSignals[] = {SIGINT, SIGTERM, SIGHUP};
  struct sigaction previous_[std::size(kSignals)];
};

// The flag the signals set: the number of the first signal taken inside the latest
// InterruptScope, 0 while none was.
const volatile std::sig_atomic_t* InterruptFlag();

inline bool Interrupted() {
  return *InterruptFlag() != 0;
}

// The exit code of a command stopped by that signal, as shells report it (130 for Ctrl-C).
inline int InterruptedExitCode() {
  return 128 + *InterruptFlag();
}
