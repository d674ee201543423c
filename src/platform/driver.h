// The driver records behind the platform's front ends (wave_out.cpp, timer.cpp, clock.cpp,
// notices.cpp). Each backend fills one record of functions; the front end checks arguments
// once and calls the one an engine's services name. The system's are the build's real backend
// (posix/, or win32/ in the Windows build); the virtual platform's library (virtual/) has a
// device and a timer a host advances by hand. Only platform code includes this header.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/files.h"
#include "platform/timer.h"
#include "platform/wave_out.h"

struct WaveOutDriver {
  // Opens the device for a validated format; kWaveOutOk or an error.
  uint32_t (*open)(const PcmWaveFormat& format);
  // Readies a validated header for the device: the system's own preparation where it keeps
  // one (Windows), else MarkWaveHeaderPrepared.
  uint32_t (*prepare)(WaveHeader* header);
  // Plays a prepared looping header's buffer from its first byte, over and over, until reset or
  // close.
  uint32_t (*write)(WaveHeader* header);
  // Bytes played since open or reset; kWaveOutOk or an error that leaves `*bytes` alone.
  uint32_t (*position)(uint32_t* bytes);
  uint32_t (*pause)();
  uint32_t (*restart)();
  // Stops reading the buffer (it is not touched once this returns) and zeroes the position.
  void (*reset)();
  void (*close)();
};

struct TimerDriver {
  // The shortest period the timer keeps, in milliseconds.
  uint32_t (*minPeriod)();
  // A validated period; the timer's identifier, 0 when it can't start (a period below
  // minPeriod among the reasons).
  uint32_t (*start)(uint32_t periodMs, uint32_t resolutionMs, TimerProc proc, uint32_t user);
  // When it returns, no call is running or will start (unless called from the callback).
  uint32_t (*stop)(uint32_t timerId);
};

// The system backend's records.
extern const WaveOutDriver systemWaveOut;
extern const TimerDriver systemTimer;

// Identifiers of the virtual platform's timers carry this bit, and the system's never do, so a
// host holding only an identifier can tell whose timer it is.
constexpr uint32_t kVirtualTimerIdBit = 0x80000000u;

// Header bookkeeping for devices that keep none of their own (posix, virtual): the flags a
// system device would set on prepare and on write.
uint32_t MarkWaveHeaderPrepared(WaveHeader* header);
void MarkWaveHeaderQueued(WaveHeader* header);

// Records, in a few words, why the system device's open now running failed (SoundDeviceFailure);
// any thread. The front end clears it before each open.
void NoteSoundDeviceFailure(const char* text);
// Records the line a user reads after the engine's own message on a failed open (the sound
// systems tried, what to start), which the next system message box shows beside its text.
void NoteSoundDeviceAdvice(const char* text);
// The advice noted since the last call, "" when none; taken once.
std::string TakeSoundDeviceAdvice();

// The system backend's own services behind the other front ends.
uint32_t SystemMilliseconds();
void ShowSystemMessageBox(const char* text, const char* caption);
void WriteSystemDebugText(const char* text);
// The timer resolution request, after the front end's checks.
void BeginSystemTimerPeriod(uint32_t periodMs);
void EndSystemTimerPeriod(uint32_t periodMs);
// A zero-filled block of at least one byte from the system's heap; nullptr when it can't be had.
void* AllocateSystemBlock(size_t bytes);
void ReleaseSystemBlock(void* block);
// Zero-filled pages for a block of at least `bytes` bytes that is read whole into memory (the
// sample file): laid out on huge pages where the system has them, so it is faulted in a few
// steps rather than a page at a time. Its whole length in `*length`; nullptr where the system
// has no such pages (the caller takes a heap block instead).
void* AllocateSystemPages(size_t bytes, size_t* length);
void ReleaseSystemPages(void* block, size_t length);
