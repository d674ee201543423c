// What a received MIDI message is, for --dump and for the resets the tool acts on: its name and
// fields in words, and whether a System Exclusive message is a GM, GS or XG reset.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

// "note-on ch 1 key 60 vel 100", "sysex GM reset (6 bytes)", "clock"; "data byte" for a message
// that starts without a status byte.
std::string DescribeMidi(const uint8_t* bytes, size_t length);

// One --dump line: arrival time in seconds, the bytes in hex, the description. `length` is the
// message's whole length; only `kept` bytes are known (a long System Exclusive message is cut).
std::string DumpLine(double seconds, const uint8_t* bytes, size_t kept, size_t length);

enum class MidiReset : uint8_t { kNone, kGeneralMidi, kGeneralMidi2, kRolandGs, kYamahaXg };
// Which reset a complete System Exclusive message (F0 ... F7) asks for; any device number.
MidiReset ResetOf(const uint8_t* bytes, size_t length);
