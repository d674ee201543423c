// The virtual sound device: a faithful wave-out device that plays only when its host
// advances it, for tests and offline rendering (`quavelox render`).
//
// Like hardware, it plays the submitted looping buffer from its first byte, in order, lap
// after lap, and counts the bytes played; the engine's tick refills just behind that count,
// so what the device plays is what the tick wrote one lap (4410 frames, 200 ms) earlier.
//
// Driving the engine offline, on one thread:
//   SelectWaveOutBackend(WaveOutBackend::kVirtual);
//   SelectTimerBackend(TimerBackend::kVirtual);      // platform/timer.h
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
// timer) advances through AdvanceVirtualOutput (engine/virtual_output.h), which holds the
// engine mutex while it copies.
#pragma once

#include <cstdint>

#include "platform/wave_out.h"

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
