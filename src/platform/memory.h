// Zero-filled memory blocks that keep their address until released.
#pragma once

#include <cstddef>

// A zero-filled block of `bytes` bytes; nullptr for 0 bytes or when memory can't be had.
void* AllocateZeroedBlock(size_t bytes);
// Releases a block from AllocateZeroedBlock; nullptr is ignored.
void ReleaseBlock(void* block);
