// The virtual platform for offline hosts and tests, a library of its own
// (quavelox_platform_virtual) that tests, fuzzers, benchmarks and the tool link and the shared
// library never holds: services (VirtualServices) with the virtual sound device and timer, a set
// clock, recorded message boxes and debug text and a failing allocation, each standing in for
// the system's only while a host asks for it; and the directories of the default bank and of the
// settings file, which the system's files and settings writer keep.
//
// The virtual device is a faithful wave-out device that plays only when its host advances it.
// Like hardware, it plays the submitted looping buffer from its first byte, in order, lap after
// lap, and counts the bytes played; the engine's tick refills just behind that count, so what
// the device plays is what the tick wrote one lap (4410 frames, 200 ms) earlier.
//
// Driving the engine offline, on one thread:
//   UseServices(ExportedEngine(), VirtualServices());   // engine/engine_state.h
//   SelectOutputDriver(OutputDriver::kVirtual);
//   LoadDls(); StartMidi();
//   repeat:
//     MidiMessage(...) for the events due now;
//     AdvanceVirtualWaveOut(n, samples);              // n frames, n a multiple of 32, <= 2205
//     FireVirtualTimer();                             // one tick renders those n frames
//   StopMidi(); UnloadDls();
// The first 4410 frames played are the silent ring of the fresh start. Advancing by multiples
// of 32 frames keeps every render call a whole number of envelope ticks; advancing by more
// than 2205 frames between ticks loses audio, exactly as a late tick does on hardware.
//
// Threads: the device's state is guarded inside. The played samples are read from the
// engine's ring, which the tick writes: a host that fires the tick on another thread (a real
// timer) must keep the two apart itself.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/services.h"
#include "platform/timer.h"
#include "platform/wave_out.h"

// The virtual platform's services: the device and timer SelectOutputDriver picks, the system's
// clock unless SetVirtualClock set one, the system's message box and debug channel unless
// RecordNotices is on, the system's memory but for the allocation FailAllocationAfter fails,
// and the system's bank search. Its context is unused.
const PlatformServices& VirtualServices();

// The device and timer of VirtualServices. A device or timer already running keeps its own; a
// host picks before StartMidi. The system's is the default.
enum class OutputDriver : uint8_t {
  kSystem,         // the system's sound output and timer
  kVirtual,        // the device and the timer below, advanced and fired by hand
  kVirtualDevice,  // the device below with the system's timer: real ticks, a hand-played device
};
void SelectOutputDriver(OutputDriver driver);

// The front ends on the selected device and timer, for tests of the front ends themselves; a
// timer is stopped by the driver whose identifier it has.
uint32_t WaveOutOpen(WaveOutHandle* handle, uint32_t deviceId, const PcmWaveFormat* format);
uint32_t GetTimerCaps(TimerCaps* caps, uint32_t capsSize);
uint32_t StartPeriodicTimer(uint32_t periodMs, uint32_t resolutionMs, TimerProc proc,
                            uint32_t user);
uint32_t StopPeriodicTimer(uint32_t timerId);

// --- The virtual device.

// Plays `frames` frames. When the device is open, unpaused and has a buffer, it copies them
// from the buffer at its position into `played` (channels × frames samples; nullptr to
// discard), wrapping at the buffer's end, advances the byte count and returns `frames`.
// Otherwise it fills `played` with zeros, leaves the count alone and returns 0.
uint32_t AdvanceVirtualWaveOut(uint32_t frames, int16_t* played);

// While set, every open fails with kWaveOutNoDriver (no sound server, no device).
void SetVirtualWaveOutOpenFailure(bool fail);
// While set, every position query fails and leaves the caller's time record alone.
void SetVirtualWaveOutPositionFailure(bool fail);
// Moves the byte count (and the play point, to the count modulo the buffer) as if the device
// had played up to `bytes`; for tests of the tick's position arithmetic.
void SetVirtualWaveOutByteCount(uint32_t bytes);

// What the device was asked to do, for tests.
struct VirtualWaveOutStatus {
  bool open = false;
  bool paused = false;
  bool playing = false;  // a buffer was submitted and not reset
  PcmWaveFormat format{};
  const uint8_t* buffer = nullptr;
  uint32_t bufferBytes = 0;
  uint32_t bytesPlayed = 0;
  uint32_t opens = 0;  // successful opens since the last ResetVirtualWaveOut
  uint32_t writes = 0;
  uint32_t pauses = 0;
  uint32_t restarts = 0;
  uint32_t resets = 0;
  uint32_t closes = 0;
};
VirtualWaveOutStatus VirtualWaveOutState();

// Clears the failure switches and the call counters; an open device stays open.
void ResetVirtualWaveOut();

// --- The virtual timer: StartPeriodicTimer records it, FireVirtualTimer calls it back.

// Calls every running virtual timer's callback once, in start order, on the calling thread;
// returns how many ran. StopPeriodicTimer waits for a firing in progress on another thread.
uint32_t FireVirtualTimer();
// The minimum period the virtual timer reports in GetTimerCaps (default 1 ms).
void SetVirtualTimerMinPeriod(uint32_t periodMs);
// The period of the most recently started virtual timer that still runs, 0 if none.
uint32_t VirtualTimerPeriod();
// How many virtual timers run.
uint32_t RunningVirtualTimers();

// --- The clock.

// Makes VirtualServices' clock read `ms` until cleared.
void SetVirtualClock(uint32_t ms);
// While the virtual clock is set, each reading moves it on by `ms` afterwards (0 by default),
// so tests can make time pass between the readings of one call.
void SetVirtualClockStep(uint32_t ms);
void ClearVirtualClock();

// --- Message boxes and debug text, recorded instead of shown.

struct RecordedMessageBox {
  std::string text;
  std::string caption;
};
// Recording replaces VirtualServices' message box with the record and keeps its debug text as
// well.
void RecordNotices(bool recording);
std::vector<RecordedMessageBox> RecordedMessageBoxes();
std::string RecordedDebugText();
void ClearRecordedNotices();

// --- Memory.

// The next `succeeding` allocations of VirtualServices (blocks and file blocks) succeed and the
// one after fails, once. A negative value switches this off.
void FailAllocationAfter(int succeeding);

// --- Directories.

// The installed default bank's directory; nullptr restores the installed one.
void SetDefaultBankDirectory(const char* directory);
// The settings file's directory; nullptr restores the user's.
void SetSettingsDirectory(const char* directory);
