// Zero-filled memory blocks that keep their address until released.
#pragma once

#include <cstddef>
#include <cstdint>

// A zero-filled block of `bytes` bytes; nullptr for 0 bytes or when memory can't be had.
void* AllocateZeroedBlock(size_t bytes);
// Releases a block from AllocateZeroedBlock; nullptr is ignored.
void ReleaseBlock(void* block);

struct PlatformFile;

// The first `bytes` bytes of `file` read into a zero-filled block of its own, then at least
// `zeroTail` zero bytes. A copy, never a view of the file: what others later do to the file
// changes nothing in it. It keeps its address until ReleaseFileBlock. nullptr for 0 bytes or
// when memory can't be had; `*arrived` is how many
// of the file's bytes it holds, fewer only when a read falls short.
void* LoadFileBlock(PlatformFile* file, uint64_t bytes, size_t zeroTail, uint64_t* arrived);
// Releases a block from LoadFileBlock; nullptr is ignored.
void ReleaseFileBlock(void* block);
