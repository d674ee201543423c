// SoundFonts larger than the engine's sample memory, built in memory for the fitting's tests:
// one the fitting can fit, and one it can't.
#pragma once

#include "tool/import/import_sf2_builder.h"

// Drum keys both fonts sound.
inline constexpr int kLargeFontDrumKeys[] = {35, 36, 38, 42, 49, 57};
// Programs from here on are short loops, which fit their share of the memory as they are.
constexpr int kFirstShortLoopProgram = 100;

// About 4.6 million samples at 22050 Hz, beyond the sample memory: program 0 has eight looped
// samples, each 2 s before its 0.5 s loop; programs 1-99 a 1.8 s one-shot each; programs
// 100-127 a short loop each (loop points 200 and 1250, at 22050 Hz); the kit short hits and
// two 4 s cymbals.
TestFont OverflowingFont();

// Every program two one-shots and every drum key one, each a bright 8 kHz tone longer than
// the fitting may shorten one-shots to: together more than the memory holds even so.
TestFont UnfittableFont();
