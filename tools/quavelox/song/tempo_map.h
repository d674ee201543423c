// Song time: the division from a MIDI file's header and the tempo map that turns ticks into
// output frames.
#pragma once

#include <cstddef>
#include <cstdint>

constexpr uint32_t kDefaultTempo = 500000;  // microseconds per quarter note: 120 bpm

// The header's division: ticks per quarter note, or SMPTE frames per second and ticks per frame.
struct MidiDivision {
  bool smpte = false;
  uint32_t ticksPerQuarter = 0;  // when !smpte
  uint32_t framesPerSecond = 0;  // when smpte: 24, 25, 29 (29.97 drop-frame) or 30
  uint32_t ticksPerFrame = 0;    // when smpte
};

// Takes the division from the 14 header bytes ("MThd", length, format, tracks, division).
// False when the header is short, not "MThd", or its division counts no ticks.
bool ReadMidiDivision(const uint8_t* header, size_t size, MidiDivision* division);

// Converts absolute ticks to frames at the output rate. Ticks must be given in ascending order
// (as the stream holds them); tempo changes take effect at their tick. SMPTE time ignores tempo.
struct TempoClock {
  MidiDivision division;
  uint32_t tempo = kDefaultTempo;
  uint64_t segmentTick = 0;         // tick of the last tempo change
  unsigned __int128 segmentUs = 0;  // time at that tick, in microseconds x ticks per quarter
};

TempoClock StartTempoClock(const MidiDivision& division);
// The frame, rounded to nearest, at which `tick` falls.
uint64_t FrameAtTick(const TempoClock& clock, uint64_t tick);
// A tempo meta event at `tick`; a tempo of 0 is ignored.
void ChangeTempo(TempoClock* clock, uint64_t tick, uint32_t microsecondsPerQuarter);
