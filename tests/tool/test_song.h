// Builds small Standard MIDI Files in code for the tool's tests.
//
//   TestTrack t;
//   t.At(0, {0x90, 60, 100});
//   t.At(480, {0x80, 60, 0});
//   dir.Write("song.mid", MidiFileBytes(480, {t}));
#pragma once

#include <cstdint>
#include <initializer_list>
#include <vector>

struct TestTrack {
  std::vector<uint8_t> data;
  uint32_t lastTick = 0;

  // Appends an event at absolute `tick` (not before the previous one).
  void At(uint32_t tick, std::initializer_list<uint8_t> message) {
    uint32_t delta = tick - lastTick;
    lastTick = tick;
    uint8_t groups[5];
    int n = 0;
    do {
      groups[n++] = delta & 0x7F;
      delta >>= 7;
    } while (delta);
    while (n > 1)
      data.push_back(0x80 | groups[--n]);
    data.push_back(groups[0]);
    data.insert(data.end(), message);
  }
  void Tempo(uint32_t tick, uint32_t microsecondsPerQuarter) {
    At(tick, {0xFF, 0x51, 0x03, static_cast<uint8_t>(microsecondsPerQuarter >> 16),
              static_cast<uint8_t>(microsecondsPerQuarter >> 8),
              static_cast<uint8_t>(microsecondsPerQuarter)});
  }
};

// A format-1 file; `division` is the header's 16-bit field as written (0xE728 for SMPTE 25
// fps at 40 ticks a frame). Each track gets its end-of-track event.
inline std::vector<uint8_t> MidiFileBytes(uint16_t division, std::vector<TestTrack> tracks) {
  std::vector<uint8_t> out = {'M',
                              'T',
                              'h',
                              'd',
                              0,
                              0,
                              0,
                              6,
                              0,
                              1,
                              0,
                              static_cast<uint8_t>(tracks.size()),
                              static_cast<uint8_t>(division >> 8),
                              static_cast<uint8_t>(division)};
  for (TestTrack& t : tracks) {
    t.At(t.lastTick, {0xFF, 0x2F, 0x00});
    const auto n = static_cast<uint32_t>(t.data.size());
    out.insert(out.end(),
               {'M', 'T', 'r', 'k', static_cast<uint8_t>(n >> 24), static_cast<uint8_t>(n >> 16),
                static_cast<uint8_t>(n >> 8), static_cast<uint8_t>(n)});
    out.insert(out.end(), t.data.begin(), t.data.end());
  }
  return out;
}
