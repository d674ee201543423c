// The run state, and the reset run when the library is loaded.
#include "engine/run_state.h"

#include "engine/engine_lock.h"
#include "synth/channel_state.h"
#include "synth/voice_pool.h"

std::mutex lifecycleMutex;
RunState runState = RunState::kStopped;

RunState CurrentRunState() {
  std::lock_guard<std::mutex> lock(lifecycleMutex);
  return runState;
}

void InitialiseEngine() {
  std::lock_guard<std::mutex> lifecycle(lifecycleMutex);
  runState = RunState::kStopped;
  std::lock_guard<std::mutex> lock(engineMutex);
  ResetChannels();
  ResetVoicePool();
}

#if !defined(_WIN32)
namespace {

// Runs when the library (or a program linking the engine) is loaded, before any export can
// be called. Nothing runs at unload: a host stops and unloads first. The Windows DLL runs it
// from its process-attach notification (dll_main.cpp).
__attribute__((constructor)) void InitialiseEngineAtLoad() {
  InitialiseEngine();
}

}  // namespace
#endif
