#include "live/midi_parser.h"

#include <algorithm>

namespace {

constexpr uint8_t kSysex = 0xF0;
constexpr uint8_t kEndOfSysex = 0xF7;
constexpr uint8_t kFirstRealTime = 0xF8;
constexpr uint8_t kClock = 0xF8;
constexpr uint8_t kActiveSensing = 0xFE;

// The bytes of a message that starts with `status`, the status included; 0 for System
// Exclusive, which runs to its F7. The undefined F4 and F5 take no data.
size_t MessageLength(uint8_t status) {
  if (status < 0xF0) return (status & 0xE0) == 0xC0 ? 2 : 3;  // program and channel pressure: 2
  switch (status) {
    case kSysex:
      return 0;
    case 0xF1:  // time code quarter frame
    case 0xF3:  // song select
      return 2;
    case 0xF2:  // song position
      return 3;
    default:
      return 1;
  }
}

}  // namespace

MidiEventDrops ParseMidiEvent(const uint8_t* bytes, size_t length, double seconds, MidiRing* ring) {
  MidiEventDrops drops;
  uint8_t message[kMidiEventBytes];
  size_t size = 0;      // bytes of the open message so far (all of them, past the kept ones)
  size_t need = 0;      // its length; 0 for System Exclusive
  uint8_t running = 0;  // the channel status that data bytes after a whole message continue
  bool stray = false;   // inside a run of data bytes that belong to no message

  auto put = [&](uint8_t b) {
    if (size < kMidiEventBytes) message[size] = b;
    ++size;
  };
  auto deliver = [&] {
    ring->Push(seconds, message, std::min<size_t>(size, UINT32_MAX));
    size = 0;
  };
  auto cutShort = [&] {
    if (size == 0) return;
    if (message[0] == kSysex) {
      ++drops.unendedSysex;
    } else {
      ++drops.incomplete;
    }
    size = 0;
  };

  for (size_t i = 0; i < length; ++i) {
    const uint8_t b = bytes[i];
    if (b >= kFirstRealTime) {
      // Real-time bytes may come anywhere, and leave the message they interrupt as it was.
      if (b != kClock && b != kActiveSensing) ring->Push(seconds, &b, 1);
      continue;
    }
    if (b < 0x80) {
      if (size == 0 && running != 0) {
        put(running);
        need = MessageLength(running);
      }
      if (size == 0) {
        if (!stray) ++drops.incomplete;
        stray = true;
        continue;
      }
      put(b);
      if (size == need) deliver();
      continue;
    }
    if (b == kEndOfSysex) {
      running = 0;
      if (size > 0 && message[0] == kSysex) {
        put(b);
        deliver();
        continue;
      }
      // An end with no System Exclusive message open: the tail of one this event did not begin.
      cutShort();
      if (!stray) ++drops.incomplete;
      stray = true;
      continue;
    }
    cutShort();
    stray = false;
    running = b < 0xF0 ? b : 0;  // system common messages end a running status
    put(b);
    need = MessageLength(b);
    if (need == 1) deliver();
  }
  cutShort();
  return drops;
}
