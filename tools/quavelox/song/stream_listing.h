// What the tool needs beyond the engine's stream walker (midifile/stream_events.h): an event's
// message bytes and a short name for it.
#pragma once

#include <cstdint>

#include "midifile/stream_events.h"

// Offset in the stream of the event's status byte (just past its delta).
uint32_t StreamMessageStart(const uint8_t* stream, const StreamEvent& event);

// A short name for an event: "note on", "tempo", "sysex"...
const char* StreamEventName(const StreamEvent& event);
