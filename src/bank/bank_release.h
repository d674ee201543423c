// Releases the bank's blocks, each reference emptied under the engine mutex before its block
// is released, so nothing is used or released twice.
#pragma once

// ProgramMap, SpareTable, InstrumentRegions, DrumMap, DrumRegions, in that order; the record
// counts become 0.
void ReleaseTableBlocks();
// SampleMemory and its sizes.
void ReleaseSampleMemory();
