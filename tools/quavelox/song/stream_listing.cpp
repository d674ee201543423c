// Event bytes and names for `stream --text`.
#include "song/stream_listing.h"

// A delta is one or more bytes, with the top bit set on all but the last. With 0x81 0x48 (200
// ticks) at offset 10, the loop stops at 11 and the result is 12.
uint32_t StreamMessageStart(const uint8_t* stream, const StreamEvent& e) {
  // The walker has checked the delta, so its last byte (top bit clear) is in the stream.
  uint32_t pos = e.offset;
  while (stream[pos] & 0x80)
    ++pos;
  return pos + 1;
}

const char* StreamEventName(const StreamEvent& e) {
  // The mask drops the channel, so 0x93 is named as 0x90. Statuses from 0xF0 up all fall to the
  // default and are told apart by their full value below.
  switch (e.status & 0xF0) {
    case 0x80:
      return "note off";
    case 0x90:
      return (e.length >= 2 && e.data[1] == 0) ? "note on (off)" : "note on";
    case 0xA0:
      return "key pressure";
    case 0xB0:
      return "controller";
    case 0xC0:
      return "program";
    case 0xD0:
      return "channel pressure";
    case 0xE0:
      return "pitch bend";
    default:
      break;
  }
  // These two are settled before the meta type is looked at, since it has meaning only for meta
  // events.
  if (e.status == 0xF0) return "sysex";
  if (e.status == 0xF7) return "escape";
  switch (e.metaType) {
    case 0x00:
      return "sequence number";
    case 0x01:
      return "text";
    case 0x02:
      return "copyright";
    case 0x03:
      return "track name";
    case 0x04:
      return "instrument";
    case 0x05:
      return "lyric";
    case 0x06:
      return "marker";
    case 0x07:
      return "cue point";
    case 0x20:
      return "channel prefix";
    case 0x21:
      return "port";
    case 0x51:
      return "tempo";
    case 0x54:
      return "smpte offset";
    case 0x58:
      return "time signature";
    case 0x59:
      return "key signature";
    case 0x7F:
      return "sequencer specific";
    // Unlisted types still get a name, so the result is never null.
    default:
      return "meta";
  }
}
