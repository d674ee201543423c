// Hands a filled block to the tick and the message path: the reference is stored under the
// engine mutex, so another thread sees either no block or a complete one. A block it replaces
// (a load without an unload between) is released once nobody can reach it any more.
#pragma once

#include <cstdint>
#include <mutex>

#include "engine/engine_lock.h"
#include "platform/memory.h"

template <typename T>
void PublishBlock(T*& reference, T* block) {
  T* previous;
  {
    std::lock_guard<std::mutex> lock(engineMutex);
    previous = reference;
    reference = block;
  }
  if (previous != block) ReleaseBlock(previous);
}

// A Region array and its record count, stored together so no lookup sees one without the
// other.
inline void PublishRegions(uint8_t*& reference, int32_t& count, uint8_t* block, int32_t records) {
  uint8_t* previous;
  {
    std::lock_guard<std::mutex> lock(engineMutex);
    previous = reference;
    reference = block;
    count = records;
  }
  if (previous != block) ReleaseBlock(previous);
}

// Empties a reference under the mutex, then releases the block it held.
template <typename T>
void RetractBlock(T*& reference) {
  PublishBlock(reference, static_cast<T*>(nullptr));
}
