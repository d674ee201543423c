#include "song/wav_writer.h"

#include <bit>
#include <cstring>
#include <vector>

#include "units.h"

namespace {

constexpr uint32_t kHeaderBytes = kWavHeaderBytes;
constexpr uint16_t kChannels = 2;
constexpr uint16_t kBytesPerFrame = kChannels * sizeof(int16_t);
constexpr uint32_t kUnknownSize = 0xFFFFFFFF;  // a stream's length is not known up front
constexpr uint32_t kRiffSizeOffset = 4;
constexpr uint32_t kDataSizeOffset = 40;

void PutU16(uint8_t* p, uint16_t v) {
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
}

void PutU32(uint8_t* p, uint32_t v) {
  PutU16(p, static_cast<uint16_t>(v));
  PutU16(p + 2, static_cast<uint16_t>(v >> 16));
}

void Header(uint8_t (&h)[kHeaderBytes], uint32_t riffSize, uint32_t dataSize) {
  std::memcpy(h, "RIFF\0\0\0\0WAVEfmt ", 16);
  PutU32(h + kRiffSizeOffset, riffSize);
  PutU32(h + 16, 16);  // fmt chunk size
  PutU16(h + 20, 1);   // PCM
  PutU16(h + 22, kChannels);
  PutU32(h + 24, kOutputRate);
  PutU32(h + 28, kOutputRate * kBytesPerFrame);
  PutU16(h + 32, kBytesPerFrame);
  PutU16(h + 34, 16);  // bits per sample
  std::memcpy(h + 36, "data", 4);
  PutU32(h + kDataSizeOffset, dataSize);
}

}  // namespace

bool OpenWavWriter(const std::string& name, const std::string& input, WavWriter* w,
                   std::string* error) {
  OutputFile begun;
  return BeginOutputFile(name, input, &begun, error) && StartWavWriter(begun, w, error);
}

bool StartWavWriter(const OutputFile& begun, WavWriter* w, std::string* error) {
  w->dataBytes = 0;
  w->file = begun;
  if (!OpenBegunOutputFile(&w->file, error)) {
    DiscardOutputFile(&w->file);
    return false;
  }
  uint8_t header[kHeaderBytes];
  Header(header, kUnknownSize, kUnknownSize);
  std::string reason;
  if (!WriteOutput(&w->file, header, sizeof header, &reason)) {
    *error = w->file.name + ": write failed: " + reason;
    DiscardOutputFile(&w->file);
    return false;
  }
  return true;
}

void ReserveWavFrames(WavWriter* w, uint64_t frames) {
  ReserveOutput(&w->file, kHeaderBytes + frames * kBytesPerFrame);
}

bool WriteWavFrames(WavWriter* w, const int16_t* samples, size_t frames, std::string* error) {
  const size_t bytes = frames * kBytesPerFrame;
  bool ok;
  if constexpr (std::endian::native == std::endian::little) {
    ok = WriteOutput(&w->file, samples, bytes, error);
  } else {
    std::vector<uint8_t> little(bytes);
    for (size_t i = 0; i < 2 * frames; ++i)
      PutU16(&little[2 * i], static_cast<uint16_t>(samples[i]));
    ok = WriteOutput(&w->file, little.data(), bytes, error);
  }
  w->dataBytes += bytes;
  return ok;
}

bool CloseWavWriter(WavWriter* w, std::string* error) {
  if (OutputCanBeRewritten(w->file)) {
    // The render refuses songs whose data would not fit 32 bits.
    const auto dataSize = static_cast<uint32_t>(w->dataBytes);
    uint8_t header[kHeaderBytes];
    Header(header, kHeaderBytes - 8 + dataSize, dataSize);
    std::string reason;
    if (!RewriteOutput(&w->file, 0, header, sizeof header, &reason)) {
      *error = w->file.name + ": can't be completed: " + reason;
      DiscardOutputFile(&w->file);
      return false;
    }
  }
  return CommitOutputFile(&w->file, error);
}

void AbandonWavWriter(WavWriter* w) {
  DiscardOutputFile(&w->file);
}
