// The engine's locks, state and block table, and the reset run when the library is loaded.
#include "engine/engine_state.h"

#include "platform/memory.h"
#include "synth/channel_state.h"
#include "synth/loop_tiles.h"
#include "synth/voice_pool.h"

std::mutex lifecycleMutex;
std::mutex engineMutex;
RunState runState = RunState::kStopped;
OutputState outputState;
EngineBlocks engineBlocks;

void ReleaseBlocks(const EngineBlocks& b) {
  ReleaseBlock(b.waveHead);
  ReleaseBlock(b.ring);
  ReleaseMergedStream(b.stream);
  ReleaseBankSamples(b.bank.samples);
  ReleaseBlock(b.mixBuffer);
  ReleaseBlock(b.echo.inputHistory);
  ReleaseBlock(b.echo.outputHistory);
  ReleaseBankTable(b.bank.table);
}

void ReleaseEngineBlocks() {
  EngineBlocks taken;
  {
    std::lock_guard<std::mutex> lock(engineMutex);
    taken = engineBlocks;
    engineBlocks = EngineBlocks{};
    engineBlocks.echo.echoIndex = taken.echo.echoIndex;
    ForgetLoopTiles();  // a later block may come at the same address
  }
  ReleaseBlocks(taken);
}

void InitialiseEngine() {
  std::lock_guard<std::mutex> lifecycle(lifecycleMutex);
  runState = RunState::kStopped;
  std::lock_guard<std::mutex> lock(engineMutex);
  ResetChannels();
  ResetVoicePool();
}

bool OutputDeviceOpen() {
  std::lock_guard<std::mutex> lock(engineMutex);
  return outputState.device != 0;
}

int ActiveVoiceCount() {
  std::lock_guard<std::mutex> lock(engineMutex);
  int count = 0;
  for (int32_t active : voicePool.voiceActive)
    count += active != 0;
  return count;
}

#if !defined(_WIN32)
namespace {

// Nothing runs at unload: a host stops and unloads first. The Windows DLL runs the reset from
// its process-attach notification (dll_main.cpp).
__attribute__((constructor)) void InitialiseEngineAtLoad() {
  InitialiseEngine();
}

}  // namespace
#endif
