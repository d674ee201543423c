// Decoding of the merged stream's event format.
#include "midifile/stream_events.h"

namespace {

// The bytes before the terminating zero, where events may stand.
uint32_t EventEnd(const StreamReader* r) {
  // An empty stream has no terminator to leave out, and 0 - 1 would wrap to a huge end.
  return r->length > 0 ? r->length - 1 : 0;
}

bool ReadByte(StreamReader* r, uint8_t* b) {
  if (r->pos >= EventEnd(r)) return false;
  *b = r->bytes[r->pos++];
  return true;
}

bool ReadQuantity(StreamReader* r, uint32_t* value) {
  uint32_t v = 0;
  uint8_t b;
  do {
    if (!ReadByte(r, &b)) return false;
    // Seven bits a byte, highest first: 0x81 0x48 gives 128 + 72 = 200. Bits shifted past the 32nd
    // are lost.
    v = (v << 7) | (b & 0x7Fu);
  } while (b & 0x80);
  *value = v;
  return true;
}

bool TakeBytes(StreamReader* r, uint32_t count, StreamEvent* e) {
  // Compared with the bytes left, because `pos + count` could wrap for a huge count.
  if (count > EventEnd(r) - r->pos) return false;
  e->data = r->bytes + r->pos;
  e->length = count;
  r->pos += count;
  return true;
}

}  // namespace

StreamReader StreamReaderOver(const uint8_t* bytes, uint32_t length) {
  return StreamReader{bytes, bytes ? length : 0, 0};
}

bool NextStreamEvent(StreamReader* r, StreamEvent* e) {
  uint32_t start = r->pos;
  *e = StreamEvent{};
  e->offset = start;
  // Stays false for a status below 0x80, 0xF1-0xF6 or 0xF8-0xFE, so the walk stops there.
  bool whole = false;
  uint8_t status = 0;
  if (ReadQuantity(r, &e->delta) && ReadByte(r, &status)) {
    e->status = status;
    if (status >= 0x80 && status < 0xF0) {
      // Statuses 0xC0-0xDF carry one data byte, the other channel messages two.
      whole = TakeBytes(r, status < 0xC0 || status >= 0xE0 ? 2 : 1, e);
    } else if (status == 0xF0) {
      uint32_t end = r->pos;
      while (end < EventEnd(r) && r->bytes[end] != 0xF7)
        ++end;
      if (end < EventEnd(r)) ++end;  // the closing 0xF7
      whole = TakeBytes(r, end - r->pos, e);
    } else if (status == 0xFF) {
      uint32_t count;
      whole = ReadByte(r, &e->metaType) && ReadQuantity(r, &count) && TakeBytes(r, count, e);
    } else if (status == 0xF7) {
      uint32_t count;
      whole = ReadQuantity(r, &count) && TakeBytes(r, count, e);
    }
  }
  if (!whole) {
    // Back to the event's delta, so another call fails at the same place; `e` may be partly
    // filled.
    r->pos = start;
    return false;
  }
  return true;
}
