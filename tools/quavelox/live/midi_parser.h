// The MIDI messages in one event of the MIDI driver: a JACK MIDI event, or what RtMidi hands over
// for an ALSA sequencer event. Each event is read on its own, so one that is broken costs only
// itself: nothing of it (an open System Exclusive message, a running status) carries over to the
// next. Runs on the driver's thread, so it neither allocates nor waits.
#pragma once

#include <cstddef>
#include <cstdint>

#include "live/midi_ring.h"

// What an event held that was dropped.
struct MidiEventDrops {
  // System Exclusive messages a status byte or the end of the event cut short of their F7.
  uint32_t unendedSysex = 0;
  // Runs of data bytes with no status byte before them (a stray F7 among them), and messages the
  // end of the event cut short.
  uint32_t incomplete = 0;
};

// Pushes every message in `bytes` into `ring`, stamped `seconds`, as it completes:
// - channel messages, in running status within the event: 90 3C 64 3E 64 is two note-ons;
// - system common messages of their own lengths (they clear the running status);
// - real-time bytes (F8-FF) anywhere, even inside another message, each a message of its own,
//   except timing clock (F8) and active sensing (FE), which the tool has no use for;
// - a System Exclusive message F0 ... F7 whole, its real-time bytes taken out; one longer than
//   kMidiEventBytes keeps its first bytes and its whole length.
// A message the ring has no room for is counted by the ring.
MidiEventDrops ParseMidiEvent(const uint8_t* bytes, size_t length, double seconds, MidiRing* ring);
