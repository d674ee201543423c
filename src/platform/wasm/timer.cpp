// The WebAssembly build has no threads, so no periodic timer: a page or an audio worklet pulls
// samples from an embedded engine instead, and a timer start fails as with no timer left.
#include "platform/driver.h"

namespace {

uint32_t MinPeriod() {
  return 1;
}

uint32_t NoStart(uint32_t /*periodMs*/, uint32_t /*resolutionMs*/, TimerProc /*proc*/,
                 uint32_t /*user*/) {
  return 0;
}

uint32_t NoStop(uint32_t /*timerId*/) {
  return kTimerError;
}

}  // namespace

const TimerDriver systemTimer = {MinPeriod, NoStart, NoStop};
