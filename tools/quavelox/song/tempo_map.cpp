// Tick-to-frame arithmetic, exact in integers so every render of a song is the same.
#include "song/tempo_map.h"

#include <cstring>

#include "midifile/midi_file_reader.h"
#include "units.h"

namespace {

constexpr uint64_t kMicrosecondsPerSecond = 1000000;

// Saturates: a song that long is refused later as too long for a WAV file.
uint64_t RoundedQuotient(unsigned __int128 num, unsigned __int128 den) {
  const unsigned __int128 q = (num + den / 2) / den;
  return q > UINT64_MAX ? UINT64_MAX : static_cast<uint64_t>(q);
}

}  // namespace

bool ReadMidiDivision(const uint8_t* header, size_t size, MidiDivision* division) {
  if (!header || size < static_cast<size_t>(kMidiHeaderBytes) ||
      std::memcmp(header, "MThd", 4) != 0)
    return false;
  const uint8_t hi = header[12], lo = header[13];
  MidiDivision d;
  if (hi & 0x80) {
    // SMPTE: the high byte is minus the frame rate.
    d.smpte = true;
    d.framesPerSecond = static_cast<uint32_t>(-static_cast<int8_t>(hi));
    d.ticksPerFrame = lo;
    if (d.ticksPerFrame == 0) return false;
  } else {
    d.ticksPerQuarter = (static_cast<uint32_t>(hi) << 8) | lo;
    if (d.ticksPerQuarter == 0) return false;
  }
  *division = d;
  return true;
}

TempoClock StartTempoClock(const MidiDivision& division) {
  TempoClock c;
  c.division = division;
  return c;
}

uint64_t FrameAtTick(const TempoClock& c, uint64_t tick) {
  if (c.division.smpte) {
    // 29 stands for 29.97 frames a second: 30000 frames per 1001 seconds.
    const bool drop = c.division.framesPerSecond == 29;
    const unsigned __int128 num =
        static_cast<unsigned __int128>(tick) * kOutputRate * (drop ? 1001 : 1);
    const unsigned __int128 den =
        static_cast<unsigned __int128>(drop ? 30000 : c.division.framesPerSecond) *
        c.division.ticksPerFrame;
    return RoundedQuotient(num, den);
  }
  const unsigned __int128 us =
      c.segmentUs + static_cast<unsigned __int128>(tick - c.segmentTick) * c.tempo;
  return RoundedQuotient(
      us * kOutputRate,
      static_cast<unsigned __int128>(c.division.ticksPerQuarter) * kMicrosecondsPerSecond);
}

void ChangeTempo(TempoClock* c, uint64_t tick, uint32_t microsecondsPerQuarter) {
  if (microsecondsPerQuarter == 0 || c->division.smpte) return;
  c->segmentUs += static_cast<unsigned __int128>(tick - c->segmentTick) * c->tempo;
  c->segmentTick = tick;
  c->tempo = microsecondsPerQuarter;
}
