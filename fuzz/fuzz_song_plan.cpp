// The tool's song planner fed arbitrary merged-stream bytes: the first two bytes are taken as
// a MIDI header's division, the rest as the stream.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "midifile/midi_file_reader.h"
#include "song/song_plan.h"
#include "song/tempo_map.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  uint8_t header[kMidiHeaderBytes] = {'M', 'T', 'h', 'd', 0, 0, 0, 6, 0, 1, 0, 1};
  header[12] = data[0];
  header[13] = data[1];
  MidiDivision division;
  if (!ReadMidiDivision(header, sizeof header, &division)) return 0;
  const auto fill = static_cast<uint32_t>(size - 2);
  const SongSurvey survey = SurveySong(data + 2, fill, division);
  uint64_t previous = 0, messages = 0;
  for (SongSchedule s = StartSchedule(data + 2, fill, division); !s.done; AdvanceSchedule(&s)) {
    // Frames never go back, and every message carries a channel status byte.
    const ScheduledMessage& m = s.next;
    if (m.frame < previous || (m.message & 0xFF) < 0x80 || (m.message & 0xFF) >= 0xF0)
      __builtin_trap();
    previous = m.frame;
    ++messages;
  }
  if (survey.lastEventFrame < previous || survey.eventCount < messages) __builtin_trap();
  return 0;
}
