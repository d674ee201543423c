/*
 * Swaps in handlers that only store a signal number in one process-wide flag, then restores the
 * saved ones when the scope ends.
 */
#include "cli/interrupt.h"

namespace {

volatile std::sig_atomic_t interruptSignal = 0;

extern "C" void OnInterrupt(int signal) {
  if (interruptSignal == 0) interruptSignal = signal;
}

}  // namespace

InterruptScope::InterruptScope() {
  // Cleared before the handlers go in, so a signal arriving during setup isn't lost.
  interruptSignal = 0;
  struct sigaction take {};
  take.sa_handler = OnInterrupt;
  sigemptyset(&take.sa_mask);
  take.sa_flags = 0;  // no SA_RESTART
  for (size_t i = 0; i < std::size(kSignals); ++i)
    sigaction(kSignals[i], &take, &previous_[i]);
}

InterruptScope::~InterruptScope() {
  for (size_t i = 0; i < std::size(kSignals); ++i)
    sigaction(kSignals[i], &previous_[i], nullptr);
}

const volatile std::sig_atomic_t* InterruptFlag() {
  return &interruptSignal;
}
