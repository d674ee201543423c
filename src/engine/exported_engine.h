// Short names for the parts of the exported engine (the one the 19 exports drive) that hosts
// inside the process look into: tests, benchmarks, fuzzers and the tool.
#pragma once

#include "engine/engine_state.h"

inline Synth& ExportedSynth() {
  return ExportedEngine().tick.synth;
}
inline VoicePool& ExportedVoices() {
  return ExportedEngine().tick.synth.pool;
}
inline EngineBlocks& ExportedBlocks() {
  return ExportedEngine().tick.blocks;
}
inline EngineSettings& ExportedSettings() {
  return ExportedEngine().settings;
}
// The exported engine's clock, as its services read it.
inline uint32_t ExportedNow() {
  const PlatformServices& s = *ExportedEngine().services;
  return s.milliseconds(s.context);
}
