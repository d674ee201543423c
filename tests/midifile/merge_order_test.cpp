// The merger jumps from one due tick to the next and keeps claimed-but-missing data out of
// memory; its streams must equal those of the plain reading: one pass over every track for
// every tick, straight over the file's bytes. Checked on many generated, often malformed,
// files.
#include <gtest/gtest.h>

#include <random>

#include "midi_file_test_support.h"
#include "midi_fixtures.h"
#include "midifile/midi_file_reader.h"

namespace {

// ---- The plain reading, tick by tick, with an unbounded output.

struct PlainTrack {
  uint64_t start;
  uint32_t length;
  uint32_t pos;
  // Set by an end-of-track event or by a read past the length, not by reading the last byte, so an
  // event begun at the end can still be completed.
  bool ended;
  // True once the next event's delta has been added to `next` but its tick has not come; it keeps
  // later passes from reading the delta again.
  bool waiting;
  uint32_t next;
  uint8_t running;
};

struct PlainMerge {
  const Bytes* file;
  PlainTrack* t;
  Bytes out;
  std::vector<size_t> eventEnds;
  uint32_t tick;
  uint32_t last;
  size_t limit;  // past this many bytes nothing more can be kept

  bool Over() const { return out.size() > limit; }

  uint64_t reads;

  // Past the track's length it returns 0 and leaves `pos` alone, which is what lets PlainRead step
  // back onto the last byte. Within the length but past the file's end it also returns 0, yet
  // `pos` moves on and the track continues.
  uint8_t Byte() {
    ++reads;
    if (t->pos >= t->length) {
      t->ended = true;
      return 0;
    }
    uint64_t at = t->start + t->pos++;
    return at < file->size() ? (*file)[at] : 0;
  }
  // Ends even on a cut-off quantity, because the 0 read past the end has no continuation bit.
  // Over-long quantities wrap in 32 bits.
  uint32_t Quantity() {
    uint32_t v = 0;
    uint8_t b;
    do {
      b = Byte();
      v = (v << 7) + (b & 0x7F);
    } while (b & 0x80);
    return v;
  }
  // Takes 7-bit groups from the low end and writes them in reverse, with the continuation bit on
  // all but the last: 200 gives the groups 0x48, 0x01 and the bytes 0x81 0x48. Five groups are
  // enough for 32 bits.
  void Quantity(uint32_t v) {
    uint8_t groups[5];
    int n = 0;
    do {
      groups[n++] = v & 0x7F;
      v >>= 7;
    } while (v);
    while (n > 1)
      out.push_back(groups[--n] | 0x80);
    out.push_back(groups[0]);
  }
  // `last` moves only in Done, so time passed in events that write nothing is carried into the
  // next written delta.
  void Delta() { Quantity(tick - last); }
  void Done() {
    last = tick;
    eventEnds.push_back(out.size());
  }
  // A status of 0, meaning no running status yet, and 0xF1 to 0xFE other than 0xF7 match no
  // branch: nothing is read or written.
  void Event(uint8_t s) {
    if (s >= 0x80 && s < 0xF0) {
      uint8_t a = Byte();
      bool two = s < 0xC0 || s >= 0xE0;
      uint8_t b = two ? Byte() : 0;
      Delta();
      out.push_back(s);
      out.push_back(a);
      if (two) out.push_back(b);
      Done();
    } else if (s == 0xF0) {
      Delta();
      out.push_back(s);
      while (!Over()) {
        uint8_t b = Byte();
        out.push_back(b);
        // Tested after the push, so a sysex cut off by the track's end gets one zero byte and
        // stops.
        if (b == 0xF7 || t->ended) break;
      }
      Done();
    } else if (s == 0xFF || s == 0xF7) {
      uint8_t type = s == 0xFF ? Byte() : 0;
      uint32_t n = Quantity();
      // Returns before Delta and Done, so neither the event nor its time is written.
      if (s == 0xFF && type == 0x2F) {
        t->ended = true;
        return;
      }
      Delta();
      out.push_back(s);
      if (s == 0xFF) out.push_back(type);
      Quantity(n);
      for (uint32_t i = 0; i < n; ++i)
        out.push_back(Byte());
      Done();
    }
  }
};

// Returns false when the file fails at its header; `slow` when it has too many ticks to walk.
bool PlainRead(const Bytes& file, Bytes* stream, bool* slow) {
  *slow = false;
  if (file.size() < 14 || !std::equal(file.begin(), file.begin() + 4, "MThd")) return false;
  uint32_t count = (file[10] << 8) | file[11];
  if (count > 255) return false;
  std::vector<PlainTrack> tracks(count);
  uint64_t at = 14;
  for (PlainTrack& t : tracks) {
    t = PlainTrack{};
    if (at + 8 <= file.size()) {
      t.length = (uint32_t{file[at + 4]} << 24) | (file[at + 5] << 16) | (file[at + 6] << 8) |
                 file[at + 7];
      t.start = at + 8;
      at += 8 + uint64_t{t.length};
    } else {
      at = UINT64_MAX / 2;
    }
    t.ended = t.length == 0;
  }
  // Whole events up to the capacity are kept, one byte being saved for the terminator.
  const size_t limit = 2 * file.size() - 1;
  PlainMerge m{&file, nullptr, {}, {}, 0, 0, limit, 0};
  while (!m.Over()) {
    for (PlainTrack& t : tracks) {
      m.t = &t;
      // Drains this track's events due at this tick before the next track gets its turn, which
      // settles the order of events on equal ticks.
      while (!t.ended && !m.Over()) {
        if (!t.waiting) t.next += m.Quantity();
        if (t.next > m.tick) {
          t.waiting = true;
          break;
        }
        t.waiting = false;
        uint8_t b = m.Byte(), s = b;
        if (b >= 0x80) {
          t.running = b;
        } else {
          s = t.running;
          // The byte is data, so it is put back for Event to read. After a read past the end `pos`
          // still equals the length, and the step lands on the last byte: with length 4 it goes
          // from 4 to 3.
          --t.pos;
        }
        m.Event(s);
      }
    }
    bool anyLeft = false;
    for (const PlainTrack& t : tracks)
      anyLeft |= !t.ended;
    if (!anyLeft) break;
    if (++m.tick > 50000 || m.reads > 10000000) {
      *slow = true;
      return true;
    }
  }
  // An event broken off by Over ends past the limit, so it is dropped along with whatever follows.
  size_t keep = 0;
  for (size_t end : m.eventEnds) {
    if (end > limit) break;
    keep = end;
  }
  *stream = Bytes(m.out.begin(), m.out.begin() + keep);
  stream->push_back(0x00);
  return true;
}

// ---- Generated files: mostly sound events with short deltas, and the faults files have.

Bytes GenerateTrack(std::mt19937& rng) {
  // Plain remainder of the engine's output, whose sequence the C++ standard fixes, so one seed
  // gives the same files with each library.
  auto pick = [&rng](int n) { return static_cast<int>(rng() % static_cast<unsigned>(n)); };
  Bytes d;
  int events = pick(20);
  for (int i = 0; i < events; ++i) {
    int deltaKind = pick(10);
    if (deltaKind < 6) {
      d.push_back(static_cast<uint8_t>(pick(8)));
    } else if (deltaKind < 8) {
      d.push_back(0);
    } else {
      d.push_back(static_cast<uint8_t>(0x80 | pick(4)));
      d.push_back(static_cast<uint8_t>(pick(128)));
    }
    switch (pick(12)) {
      case 0:
      case 1:
      case 2:
        // Status 0x80 to 0xEF. For 0xC0 to 0xDF the second data byte is one too many and is read
        // as the next delta.
        d.insert(d.end(), {static_cast<uint8_t>(0x80 + pick(0x70)), static_cast<uint8_t>(pick(128)),
                           static_cast<uint8_t>(pick(128))});
        break;
      case 3:
      case 4:  // running status data
        d.push_back(static_cast<uint8_t>(pick(128)));
        if (pick(2)) d.push_back(static_cast<uint8_t>(pick(128)));
        break;
      case 5: {  // meta, sometimes with a long-form length
        d.push_back(0xFF);
        d.push_back(static_cast<uint8_t>(pick(4) ? pick(0x60) : 0x2F));
        int n = pick(5);
        if (pick(3) == 0) d.push_back(0x80);
        d.push_back(static_cast<uint8_t>(n));
        for (int k = 0; k < n; ++k)
          d.push_back(static_cast<uint8_t>(pick(128)));
        break;
      }
      case 6: {  // sysex, sometimes never closed
        d.push_back(0xF0);
        int n = pick(6);
        for (int k = 0; k < n; ++k)
          d.push_back(static_cast<uint8_t>(pick(0x80)));
        if (pick(4)) d.push_back(0xF7);
        break;
      }
      case 7: {
        d.push_back(0xF7);
        int n = pick(4);
        d.push_back(static_cast<uint8_t>(n));
        for (int k = 0; k < n; ++k)
          d.push_back(static_cast<uint8_t>(pick(128)));
        break;
      }
      case 8:
        d.push_back(static_cast<uint8_t>(0xF1 + pick(14)));
        break;
      case 9:
        d.push_back(static_cast<uint8_t>(0xC0 + pick(0x20)));
        d.push_back(static_cast<uint8_t>(pick(128)));
        break;
      default:  // a stray byte of any value
        d.push_back(static_cast<uint8_t>(pick(256)));
        break;
    }
  }
  if (pick(5)) d.insert(d.end(), {0x00, 0xFF, 0x2F, 0x00});
  return d;
}

Bytes GenerateFile(std::mt19937& rng) {
  auto pick = [&rng](int n) { return static_cast<int>(rng() % static_cast<unsigned>(n)); };
  int tracks = pick(9);
  int countField = pick(8) ? tracks : tracks + pick(3);
  Bytes file = MidiHeader(countField);
  for (int t = 0; t < tracks; ++t) {
    Bytes data = GenerateTrack(rng);
    bool last = t + 1 == tracks;
    // Only the last chunk may claim more than it has; an earlier one would swallow the chunk
    // headers after it.
    uint32_t claim = static_cast<uint32_t>(data.size()) + (last && pick(4) == 0 ? pick(40) : 0);
    file = file + ChunkHeader(claim) + data;
  }
  // Cuts to between 14 bytes and the full size, so the header itself stays whole.
  if (pick(6) == 0 && file.size() > 14) file.resize(14 + pick(static_cast<int>(file.size()) - 13));
  return file;
}

TEST(MergeOrder, StreamsEqualTheTickByTickReading) {
  std::mt19937 rng(20240611);
  int compared = 0, failed = 0, slowCount = 0;
  const int files = 4000;
  for (int i = 0; i < files; ++i) {
    Bytes file = GenerateFile(rng);
    Bytes expected;
    bool slow;
    bool built = PlainRead(file, &expected, &slow);
    Bytes stream;
    const MidiRead read = ReadImage(file, &stream);
    ASSERT_EQ(read == MidiRead::kRead, built) << "file " << i;
    if (!built) ++failed;
    if (slow) ++slowCount;
    if (!built || slow) continue;
    ++compared;
    ASSERT_EQ(stream, expected) << "file " << i << ": " << testing::PrintToString(file);
  }
  // The generator must mostly make files the plain reading can walk.
  EXPECT_GT(compared, files * 3 / 4) << failed << " " << slowCount;
}

}  // namespace
