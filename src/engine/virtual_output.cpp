// The virtual device advanced under the engine mutex.
#include "engine/virtual_output.h"

#include <mutex>

#include "engine/engine_lock.h"
#include "platform/wave_out_virtual.h"

uint32_t AdvanceVirtualOutput(uint32_t frames, int16_t* played) {
  std::lock_guard<std::mutex> lock(engineMutex);
  return AdvanceVirtualWaveOut(frames, played);
}
