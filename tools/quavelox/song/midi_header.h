// The checks a song's 14-byte header gets before the file is read, in the words the tool, the
// Python module and the browser build all give.
#pragma once

#include <cstddef>
#include <cstdint>

#include "song/tempo_map.h"

// What is wrong with the header (`got` bytes of it were read), to follow "FILE: ", or nullptr
// when it passes, with its division in `*division`.
const char* MidiHeaderProblem(const uint8_t* header, size_t got, MidiDivision* division);
