// The live tool's parser of one MIDI driver event fed arbitrary bytes: whatever they are, each
// message it delivers is whole (a status byte, that status's length, data bytes after it; a
// System Exclusive message F0 ... F7), never longer than the event, and never a clock or active
// sensing.
#include <cstddef>
#include <cstdint>

#include "live/midi_parser.h"

namespace {

size_t LengthOf(uint8_t status) {
  if (status < 0xF0) return (status & 0xE0) == 0xC0 ? 2 : 3;
  if (status == 0xF1 || status == 0xF3) return 2;
  if (status == 0xF2) return 3;
  return 1;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static MidiRing ring;
  ParseMidiEvent(data, size, 0, &ring);
  ring.TakeDropped();  // a long input may fill the ring
  MidiEvent e;
  while (ring.Pop(&e)) {
    const uint8_t status = e.bytes[0];
    if (e.length == 0 || e.length > size || status < 0x80 || status == 0xF7 || status == 0xF8 ||
        status == 0xFE) {
      __builtin_trap();
    }
    if (status == 0xF0) {
      // A long one keeps only its first bytes: its F7 is past them.
      const bool whole = e.length <= kMidiEventBytes;
      if (e.length < 2 || (whole && e.bytes[e.length - 1] != 0xF7)) __builtin_trap();
      for (size_t i = 1; i < e.kept() - (whole ? 1 : 0); ++i)
        if (e.bytes[i] >= 0x80) __builtin_trap();
      continue;
    }
    if (e.length != LengthOf(status)) __builtin_trap();
    for (size_t i = 1; i < e.length; ++i)
      if (e.bytes[i] >= 0x80) __builtin_trap();
  }
  return 0;
}
