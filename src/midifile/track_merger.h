// Merges the loaded tracks into the merged stream.
#pragma once

#include "midifile/merged_stream.h"
#include "midifile/track_cursor.h"

// Merges slots 0 up to trackCount minus one of `slots` into `stream`, which must be freshly
// allocated (fill 0, capacity at least 1), and appends the terminating zero byte.
//
// Events come out in ascending tick, then track index, then file order; each delta counts the
// ticks since the event written before it. The stream never grows past its capacity: when the
// next event would not fit whole in front of the terminating byte, the merge stops there, and
// the stream holds every event before it and the terminating byte.
void MergeTracks(TrackSlots& slots, int trackCount, MergedStream* stream);
