// General MIDI Level 1 names: the 128 melodic programs and the percussion keys 35-81.
#pragma once

// The name of program 0-127; "" outside.
const char* GeneralMidiProgramName(int program);
// The name of drum key 35-81 on channel 10; "" for other keys.
const char* GeneralMidiDrumName(int key);
