/*
 * Turns raw MIDI bytes into the text of a dump line and recognises the System Exclusive messages
 * that ask for a reset. DumpLine writes time and hex, then either the size of a cut message or the
 * words from DescribeMidi. That function hands status bytes from 0xF0 up to DescribeSystem, which
 * asks ResetOf whether a sysex is a known reset. No state is kept between calls.
 */
#include "live/midi_names.h"

#include <cstdio>
#include <cstring>
#include <initializer_list>

namespace {

// Null for a controller without a name here; DescribeMidi then leaves out the bracketed part.
const char* ControllerName(uint8_t controller) {
  switch (controller) {
    case 0:
      return "bank select";
    case 1:
      return "modulation";
    case 7:
      return "volume";
    case 10:
      return "pan";
    case 11:
      return "expression";
    case 32:
      return "bank select LSB";
    case 64:
      return "sustain";
    case 91:
      return "reverb send";
    case 93:
      return "chorus send";
    case 120:
      return "all sound off";
    case 121:
      return "reset all controllers";
    case 123:
      return "all notes off";
    default:
      return nullptr;
  }
}

const char* ResetName(MidiReset reset) {
  switch (reset) {
    case MidiReset::kGeneralMidi:
      return "GM reset";
    case MidiReset::kGeneralMidi2:
      return "GM2 reset";
    case MidiReset::kRolandGs:
      return "GS reset";
    case MidiReset::kYamahaXg:
      return "XG reset";
    default:
      return nullptr;
  }
}

// Serves formats with one to three %d: printf ignores surplus arguments. Text beyond 95 characters
// is cut.
std::string Printf(const char* format, int a, int b = 0, int c = 0) {
  char text[96];
  std::snprintf(text, sizeof text, format, a, b, c);
  return text;
}

std::string DescribeSystem(const uint8_t* bytes, size_t length) {
  switch (bytes[0]) {
    case 0xF0: {
      const char* reset = ResetName(ResetOf(bytes, length));
      const std::string size = Printf("(%d bytes)", static_cast<int>(length));
      return reset ? std::string("sysex ") + reset + " " + size : "sysex " + size;
    }
    case 0xF1:
      return "time code quarter frame";
    case 0xF2:
      // Two 7-bit halves, low one first: data bytes 0x10 and 0x02 give 16 + 256 = 272.
      return length >= 3 ? Printf("song position %d", bytes[1] | bytes[2] << 7) : "song position";
    case 0xF3:
      return length >= 2 ? Printf("song select %d", bytes[1]) : "song select";
    case 0xF6:
      return "tune request";
    case 0xF8:
      return "clock";
    case 0xFA:
      return "start";
    case 0xFB:
      return "continue";
    case 0xFC:
      return "stop";
    case 0xFE:
      return "active sensing";
    case 0xFF:
      return "system reset";
    default:
      return "undefined system message";
  }
}

}  // namespace

std::string DescribeMidi(const uint8_t* bytes, size_t length) {
  if (length == 0) return "empty";
  const uint8_t status = bytes[0];
  if (status < 0x80) return "data byte";
  if (status >= 0xF0) return DescribeSystem(bytes, length);
  const int channel = (status & 0x0F) + 1;
  // Missing data bytes count as 0, so a short message is still described without reading past its
  // end.
  const int d1 = length > 1 ? bytes[1] : 0;
  const int d2 = length > 2 ? bytes[2] : 0;
  switch (status & 0xF0) {
    case 0x80:
      return Printf("note-off ch %d key %d vel %d", channel, d1, d2);
    case 0x90:
      return Printf(d2 ? "note-on ch %d key %d vel %d" : "note-on ch %d key %d vel %d (off)",
                    channel, d1, d2);
    case 0xA0:
      return Printf("key pressure ch %d key %d value %d", channel, d1, d2);
    case 0xB0: {
      std::string text = Printf("control ch %d cc %d value %d", channel, d1, d2);
      if (const char* name = ControllerName(static_cast<uint8_t>(d1)))
        text += std::string(" (") + name + ")";
      return text;
    }
    case 0xC0:
      return Printf("program ch %d program %d", channel, d1);
    case 0xD0:
      return Printf("channel pressure ch %d value %d", channel, d1);
    default:
      // The 14-bit value is shown relative to its centre: data 0, 64 gives 8192 - 8192 = 0, and
      // the ends are -8192 and 8191.
      return Printf("pitch bend ch %d value %d", channel, (d1 | d2 << 7) - 8192);
  }
}

std::string DumpLine(double seconds, const uint8_t* bytes, size_t kept, size_t length) {
  char time[32];
  // Ten columns and a space are the 11 the padding below counts on; three hex bytes add nine more,
  // reaching 20.
  std::snprintf(time, sizeof time, "%10.3f ", seconds);
  std::string line = time;
  for (size_t i = 0; i < kept; ++i) {
    char hex[4];
    std::snprintf(hex, sizeof hex, "%02X ", bytes[i]);
    line += hex;
  }
  if (kept < length) line += "... ";
  // Short messages line their names up; System Exclusive bytes run as long as they are.
  while (line.size() < 11 + 3 * 3)
    line += ' ';
  // A cut message holds fewer bytes than `length` says, so it must not go to DescribeMidi, which
  // takes `length` bytes as readable.
  if (kept < length) {
    char size[32];
    std::snprintf(size, sizeof size, "(%zu bytes)", length);
    return line + " " + (bytes[0] == 0xF0 ? "sysex " : "") + size;
  }
  return line + " " + DescribeMidi(bytes, length);
}

MidiReset ResetOf(const uint8_t* bytes, size_t length) {
  auto is = [&](std::initializer_list<int> pattern) {
    // Checked before any byte is read, which also keeps the index inside the message.
    if (length != pattern.size()) return false;
    size_t i = 0;
    for (int p : pattern) {
      // -1 stands for the device number, which any value matches.
      if (p >= 0 && bytes[i] != p) return false;
      ++i;
    }
    return true;
  };
  if (is({0xF0, 0x7E, -1, 0x09, 0x01, 0xF7})) return MidiReset::kGeneralMidi;
  if (is({0xF0, 0x7E, -1, 0x09, 0x03, 0xF7})) return MidiReset::kGeneralMidi2;
  if (is({0xF0, 0x41, -1, 0x42, 0x12, 0x40, 0x00, 0x7F, 0x00, 0x41, 0xF7}))
    return MidiReset::kRolandGs;
  // Here the device number is only the low half of the third byte, so 0x10 to 0x1F match and the
  // -1 wildcard would accept too much.
  if (length == 9 && bytes[0] == 0xF0 && bytes[1] == 0x43 && (bytes[2] & 0xF0) == 0x10 &&
      std::memcmp(bytes + 3, "\x4C\x00\x00\x7E\x00\xF7", 6) == 0) {
    return MidiReset::kYamahaXg;
  }
  return MidiReset::kNone;
}
