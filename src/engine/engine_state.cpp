// The exported engine, the release of an engine's blocks, and the reset run when the library
// is loaded.
#include "engine/engine_state.h"

#if defined(_WIN32)
// mingw's std::mutex has no constant initialiser: made on first use, so the start-up reset of a
// program linking the engine (which may run before other constructors) finds it whole.
Engine& ExportedEngine() {
  static Engine engine;
  return engine;
}
#else
namespace {
// Constant-initialised, so it is whole before any constructor of the host's runs.
constinit Engine exportedEngine;
}  // namespace

Engine& ExportedEngine() {
  return exportedEngine;
}
#endif

void UseServices(Engine& engine, const PlatformServices& services) {
  std::lock_guard<std::mutex> lifecycle(engine.lifecycleMutex);
  std::lock_guard<std::mutex> lock(engine.engineMutex);
  engine.services = &services;
}

void ReleaseBlocks(const PlatformServices& services, const EngineBlocks& b) {
  ReleaseBlock(services, b.waveHead);
  ReleaseBlock(services, b.ring);
  ReleaseMergedStream(services, b.stream);
  ReleaseBankSamples(services, b.bank.samples);
  ReleaseBlock(services, b.mixBuffer);
  ReleaseBlock(services, b.echo.inputHistory);
  ReleaseBlock(services, b.echo.outputHistory);
  ReleaseBankTable(services, b.bank.table);
}

void ReleaseEngineBlocks(Engine& engine) {
  EngineBlocks taken;
  {
    std::lock_guard<std::mutex> lock(engine.engineMutex);
    EngineBlocks& blocks = engine.tick.blocks;
    taken = blocks;
    blocks = EngineBlocks{};
    blocks.echo.echoIndex = taken.echo.echoIndex;
    ForgetLoopTiles(engine.tick.synth.tiles);  // a later block may come at the same address
  }
  ReleaseBlocks(*engine.services, taken);
}

void InitialiseEngine(Engine& engine, const PlatformServices& services) {
  std::lock_guard<std::mutex> lifecycle(engine.lifecycleMutex);
  engine.services = &services;
  engine.lifecycle.runState = RunState::kStopped;
  ResetSettings(engine.settings);
  std::lock_guard<std::mutex> lock(engine.engineMutex);
  ResetChannels(engine.tick.synth.channels);
  ResetVoicePool(engine.tick.synth);
}

bool OutputDeviceOpen(Engine& engine) {
  std::lock_guard<std::mutex> lock(engine.engineMutex);
  return engine.tick.output.device != 0;
}

int ActiveVoiceCount(Engine& engine) {
  std::lock_guard<std::mutex> lock(engine.engineMutex);
  int count = 0;
  for (const Voice& v : engine.tick.synth.pool.voices)
    count += v.active != 0;
  return count;
}

#if !defined(_WIN32)
namespace {

// Nothing runs at unload: a host stops and unloads first. The Windows DLL runs the reset from
// its process-attach notification (dll_main.cpp).
__attribute__((constructor)) void InitialiseEngineAtLoad() {
  InitialiseEngine(ExportedEngine(), SystemServices());
}

}  // namespace
#endif
