// The tool's view of what sounds: the keys held down on each channel and whether its sustain pedal
// is down. The engine ignores the channel mode messages and knows nothing of System Exclusive,
// so the tool releases notes itself: on all notes off (CC 123) and the mode changes that imply
// it (124-127), on all sound off (CC 120), on a reset, and when it stops.
//
// Every message the engine should hear leaves through `send` as a MidiMessage word, in order.
#pragma once

#include <bitset>
#include <cstdint>

#include "live/midi_names.h"

class NoteTracker {
 public:
  using Send = void (*)(uint32_t word, void* user);
  NoteTracker(Send send, void* user) : send_(send), user_(user) {}

  // A channel message (status 0x80-0xEF): passed on, then the releases it calls for.
  void Channel(uint8_t status, uint8_t data1, uint8_t data2);

  // GM, GS or XG reset, or a system reset: every note released and every channel back to the
  // engine's power-on state (program 0, volume 127, expression 127, pan centre, bend centre,
  // pedal up).
  void Reset();

  // At exit: every held key released and every pedal let up.
  void ReleaseAll();

  // Keys held down now, over all channels.
  int HeldKeys() const;

 private:
  void ReleaseKeys(uint8_t channel);
  void Emit(uint8_t status, uint8_t data1, uint8_t data2);

  Send send_;
  void* user_;
  std::bitset<128> held_[16];
  bool pedal_[16] = {};
};
