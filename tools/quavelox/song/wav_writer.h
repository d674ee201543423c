// Writes the rendered output as a 22,050 Hz, 16-bit stereo WAV file.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

struct WavWriter;

// Creates (or replaces) `path`; nullptr with `*error` set when it can't be written.
WavWriter* OpenWavWriter(const char* path, std::string* error);
// Appends interleaved left/right frames; false with `*error` set on a write error.
bool WriteWavFrames(WavWriter* writer, const int16_t* samples, size_t frames, std::string* error);
// Finishes the header and closes; false with `*error` set when the file could not be completed.
bool CloseWavWriter(WavWriter* writer, std::string* error);
