// The UnloadDls export: releases every block the engine allocated.
//
// All references are emptied in one hold of engineMutex, so the tick and the message path
// see either the whole bank or none of it, and the blocks are released after it is let go.
// An emptied reference is never released again, by a second UnloadDls, a ReadMidiFile or a
// LoadDls.
#include <mutex>

#include "bank/sound_bank.h"
#include "engine/engine_lock.h"
#include "engine/output_state.h"
#include "engine/run_state.h"
#include "midifile/merged_stream.h"
#include "mix/echo_line.h"
#include "platform/memory.h"
#include "platform/notices.h"
#include "platform/wave_out.h"
#include "quavelox.h"
#include "synth/mix_buffer.h"

namespace {

constexpr int kEngineBlocks = 12;

// Empties `reference` and keeps its block for release, in the order taken.
template <typename T>
void Take(T*& reference, void* (&taken)[kEngineBlocks], int& count) {
  taken[count++] = reference;
  reference = nullptr;
}

}  // namespace

extern "C" QUAVELOX_API void QUAVELOX_CALL UnloadDls(void) {
  std::lock_guard<std::mutex> lifecycle(lifecycleMutex);
  bool headerLoaded;
  {
    std::lock_guard<std::mutex> lock(engineMutex);
    headerLoaded = outputBlocks.waveHead != nullptr;
  }
  if (headerLoaded) ShowMessageBox("NULL", "NULL");

  // A host that did not stop first still has a device reading the ring: take the ring away
  // from it before the ring is released.
  if (runState != RunState::kStopped) WaveOutReset(outputState.device);

  void* taken[kEngineBlocks];
  int count = 0;
  {
    std::lock_guard<std::mutex> lock(engineMutex);
    Take(outputBlocks.waveHead, taken, count);
    Take(outputBlocks.ring, taken, count);
    Take(mergedStream.streamData, taken, count);
    mergedStream.streamCapacity = 0;
    mergedStream.streamFill = 0;
    Take(soundBank.sampleMemory, taken, count);
    soundBank.sampleFileBytes = 0;
    soundBank.sampleCount = 0;
    Take(mixBuffer, taken, count);
    Take(echoLine.inputHistory, taken, count);
    Take(echoLine.outputHistory, taken, count);
    Take(soundBank.programMap, taken, count);
    Take(soundBank.spareTable, taken, count);
    Take(soundBank.instrumentRegions, taken, count);
    soundBank.instrumentCount = 0;
    Take(soundBank.drumMap, taken, count);
    Take(soundBank.drumRegions, taken, count);
    soundBank.drumCount = 0;
  }
  for (int i = 0; i < count; ++i)
    ReleaseBlock(taken[i]);
}
