// The platform's services as one record an engine is given when it is made: its memory, its
// clock, its sound device and timer, its message boxes and debug text, and where its bank files
// are found. The exported engine has the system's (SystemServices); an embedded engine has its
// own, whose clock stands still, whose notices go to the caller's error text and whose bank
// comes from one directory; offline hosts and tests hand in the virtual platform's
// (platform/virtual.h, a library of its own that the shared library never holds). Every function
// gets the record's `context`.
#pragma once

#include <cstddef>
#include <cstdint>

struct PlatformFile;
struct TimerDriver;
struct WaveOutDriver;

struct PlatformServices {
  void* context;
  // Zero-filled blocks that keep their address until released; nullptr when none can be had.
  void* (*allocate)(void* context, size_t bytes);
  void (*release)(void* context, void* block);
  // A file's first `bytes` bytes read into a block of their own, then `zeroTail` zero bytes
  // (platform/memory.h, LoadFileBlock).
  void* (*loadFileBlock)(void* context, PlatformFile* file, uint64_t bytes, size_t zeroTail,
                         uint64_t* arrived);
  void (*releaseFileBlock)(void* context, void* block);
  // Milliseconds of a monotonic clock, wrapping at 2^32: the renderer's time budget and the
  // playback cursor.
  uint32_t (*milliseconds)(void* context);
  // A failure the user is told of (a load or device error), and the debug-text channel.
  void (*showMessageBox)(void* context, const char* text, const char* caption);
  void (*writeDebugText)(void* context, const char* text);
  // The bank's two files, from one directory: chooseBankDirectory picks it for the opens that
  // follow (platform/files.h, ChooseBankDirectory, has the system's rule), openBankFile and
  // bankFileSize find bare names there alone.
  void (*chooseBankDirectory)(void* context, const char* tableName);
  PlatformFile* (*openBankFile)(void* context, const char* bareName);
  bool (*bankFileSize)(void* context, const char* bareName, uint64_t* size);
  // The sound device the engine opens and the timer of its tick (platform/driver.h); the
  // front ends of platform/wave_out.h and platform/timer.h call them.
  const WaveOutDriver* device;
  const TimerDriver* timer;
};

// The engine's blocks through its services.
inline void* AllocateBlock(const PlatformServices& services, size_t bytes) {
  return services.allocate(services.context, bytes);
}
inline void ReleaseBlock(const PlatformServices& services, void* block) {
  if (block) services.release(services.context, block);
}

// The system's services: its clock, message box and debug channel, and the bank search of
// platform/files.h.
const PlatformServices& SystemServices();
