// The merged stream's byte format: a shortest-form delta, then a message that always starts
// with its status byte, and one zero byte after the last event.
#include "sequencer_stream.h"

namespace {

constexpr uint32_t kMaxVarLenBytes = 5;  // 32 bits at 7 bits a byte

// Reads a variable-length quantity at `*pos`; false when it does not end inside the stream.
bool ReadVarLen(const uint8_t* data, uint32_t end, uint32_t* pos, uint32_t* value) {
  uint32_t v = 0;
  for (uint32_t n = 0; n < kMaxVarLenBytes; ++n) {
    if (*pos >= end) return false;
    uint8_t b = data[(*pos)++];
    v = (v << 7) | (b & 0x7F);
    if (!(b & 0x80)) {
      *value = v;
      return true;
    }
  }
  return false;
}

}  // namespace

StreamWalker BeginStreamWalk(const uint8_t* data, uint32_t fill) {
  StreamWalker w;
  w.data = data;
  w.fill = data ? fill : 0;
  return w;
}

bool NextStreamEvent(StreamWalker* w, StreamEvent* event) {
  // The last byte is the terminator, so events live in [0, fill - 1).
  const uint32_t end = w->fill > 0 ? w->fill - 1 : 0;
  uint32_t pos = w->pos;
  uint32_t delta = 0;
  if (pos >= end || !ReadVarLen(w->data, end, &pos, &delta) || pos >= end) {
    w->pos = w->fill;
    return false;
  }
  const uint32_t start = pos;
  const uint8_t status = w->data[pos++];
  bool ok = true;
  if (status >= 0x80 && status <= 0xEF) {
    pos += (status >= 0xC0 && status <= 0xDF) ? 1 : 2;
    ok = pos <= end;
  } else if (status == 0xF0) {
    while (pos < end && w->data[pos] != 0xF7)
      ++pos;
    // A copy cut off by the end of its track stops on a zero byte instead of 0xF7.
    ok = pos < end;
    ++pos;
  } else if (status == 0xFF || status == 0xF7) {
    uint32_t length = 0;
    if (status == 0xFF) ++pos;  // meta type
    ok = pos < end && ReadVarLen(w->data, end, &pos, &length) && length <= end - pos;
    if (ok) pos += length;
  } else {
    ok = false;  // no other first byte occurs in a stream
  }
  if (!ok) {
    w->pos = w->fill;
    return false;
  }
  const uint32_t offset = w->pos;
  w->pos = pos;
  w->tick += delta;
  event->tick = w->tick;
  event->delta = delta;
  event->offset = offset;
  event->bytes = w->data + start;
  event->size = pos - start;
  return true;
}

const char* StreamEventName(const StreamEvent& e) {
  const uint8_t status = e.bytes[0];
  switch (status & 0xF0) {
    case 0x80:
      return "note off";
    case 0x90:
      return (e.size >= 3 && e.bytes[2] == 0) ? "note on (off)" : "note on";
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
  if (status == 0xF0) return "sysex";
  if (status == 0xF7) return "escape";
  switch (e.size >= 2 ? e.bytes[1] : 0xFFu) {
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
    default:
      return "meta";
  }
}
