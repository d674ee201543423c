// Release of the loaded bank's blocks.
#include "bank/bank_release.h"

#include "bank/block_publish.h"
#include "bank/sound_bank.h"

void ReleaseTableBlocks() {
  RetractBlock(soundBank.programMap);
  RetractBlock(soundBank.spareTable);
  // The array and its count are cleared in one locked step.
  PublishRegions(soundBank.instrumentRegions, soundBank.instrumentCount, nullptr, 0);
  RetractBlock(soundBank.drumMap);
  PublishRegions(soundBank.drumRegions, soundBank.drumCount, nullptr, 0);
}

void ReleaseSampleMemory() {
  int16_t* previous;
  {
    std::lock_guard<std::mutex> lock(engineMutex);
    previous = soundBank.sampleMemory;
    soundBank.sampleMemory = nullptr;
    soundBank.sampleFileBytes = 0;
    soundBank.sampleCount = 0;
  }
  // Runs after the lock's scope ends, so engineMutex is not held during the release. previous
  // keeps the pointer that the field has already given up.
  ReleaseBlock(previous);
}
