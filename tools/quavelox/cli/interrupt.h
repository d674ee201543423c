// Ctrl-C during a long command (render, play): while an InterruptScope lives, SIGINT only sets
// the interrupt flag, which the command polls so that it can stop cleanly and exit 130.
#pragma once

#include <csignal>

constexpr int kExitInterrupted = 130;  // 128 + SIGINT, as shells report it

// Clears the flag and takes SIGINT; the destructor gives SIGINT back to its previous handler
// and leaves the flag as it is. One at a time, on the main thread.
class InterruptScope {
 public:
  InterruptScope();
  ~InterruptScope();
  InterruptScope(const InterruptScope&) = delete;
  InterruptScope& operator=(const InterruptScope&) = delete;

 private:
  void (*previous_)(int);
};

// The flag SIGINT sets: non-zero once Ctrl-C was pressed inside the latest InterruptScope.
const volatile std::sig_atomic_t* InterruptFlag();

inline bool Interrupted() {
  return *InterruptFlag() != 0;
}
