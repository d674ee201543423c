// Writes the rendered output as a stereo WAV file, 22,050 Hz and 16-bit unless told otherwise:
// the plain 44-byte header (RIFF, a 16-byte "fmt " chunk, "data") and the frames little-endian;
// or, headerless, the frames alone (a raw file).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "cli/output_file.h"
#include "units.h"

// The header before the frames.
constexpr uint32_t kWavHeaderBytes = 44;

struct WavWriter {
  OutputFile file;
  uint64_t dataBytes = 0;
  // Set before the writer is opened.
  uint32_t rate = kOutputRate;
  uint16_t bitsPerSample = 16;
  bool floating = false;    // 32-bit IEEE float samples
  bool headerless = false;  // a raw file
};

// Opens `name` as OutputFile does (`input` is the song, which it may not be) and writes the
// header. Where the output can't be rewritten (a FIFO, a device) the header's sizes stay
// 0xFFFFFFFF, as streaming readers expect. False with `*error` naming the file.
bool OpenWavWriter(const std::string& name, const std::string& input, WavWriter* writer,
                   std::string* error);
// The same for an output BeginOutputFile has begun, which the writer takes: on failure it is
// discarded.
bool StartWavWriter(const OutputFile& begun, WavWriter* writer, std::string* error);
// Reserves room for the first `frames` frames, which the file will certainly get.
void ReserveWavFrames(WavWriter* writer, uint64_t frames);
// Appends interleaved left/right 16-bit frames; false with the system's reason in `*error`.
bool WriteWavFrames(WavWriter* writer, const int16_t* samples, size_t frames, std::string* error);
// Appends frames already in the file's sample format, little-endian.
bool WriteWavBytes(WavWriter* writer, const uint8_t* bytes, size_t size, std::string* error);
// Fills in the header's sizes and gives the file its name. False with `*error` naming the file
// when it could not be completed.
bool CloseWavWriter(WavWriter* writer, std::string* error);
// Leaves no file behind (what is already written through to a device or FIFO stays written).
void AbandonWavWriter(WavWriter* writer);
