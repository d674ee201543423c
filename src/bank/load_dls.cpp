// The LoadDls export: the bank files, then the output ring and its wave header.
#include "bank/bank_loader.h"
#include "bank/block_publish.h"
#include "engine/output_state.h"
#include "platform/notices.h"
#include "quavelox.h"

extern "C" QUAVELOX_API int32_t QUAVELOX_CALL LoadDls(void) {
  if (!LoadTableFile()) return 0;
  if (!LoadWaveFile()) return 0;

  // A load without an unload between keeps the ring and header already there: the device may
  // be playing them.
  if (!outputBlocks.waveHead) {
    void* waveHead = AllocateZeroedBlock(kWaveHeadBytes);
    if (!waveHead) {
      ShowMessageBox("Alloc WaveHead Error", kEngineCaption);
      return 0;
    }
    PublishBlock(outputBlocks.waveHead, waveHead);
  }
  if (!outputBlocks.ring) {
    auto* ring = static_cast<int16_t*>(AllocateZeroedBlock(kRingBytes));
    if (!ring) {
      ShowMessageBox("Alloc WaveBuffer Error", kEngineCaption);
      return 0;
    }
    PublishBlock(outputBlocks.ring, ring);
  }
  return 1;
}
