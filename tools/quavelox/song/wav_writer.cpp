/*
 * Puts a WAV header in front of sample data whose length is known only at the end. Starting writes
 * the header with placeholder sizes, the two write functions append data and add to `dataBytes`,
 * and closing writes the header again at offset 0 with sizes taken from that count. A failed start
 * or header rewrite discards the output here, whereas a failed append leaves that to the caller.
 */
#include "song/wav_writer.h"

#include <bit>
#include <cstring>
#include <vector>

#include "units.h"

namespace {

constexpr uint32_t kHeaderBytes = kWavHeaderBytes;
constexpr uint16_t kChannels = 2;
constexpr uint16_t kBytesPerFrame = kChannels * sizeof(int16_t);  // of the engine's frames
constexpr uint16_t kPcmFormat = 1;
constexpr uint16_t kFloatFormat = 3;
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

// The format fields come from the writer: 16-bit stereo gives 2 * 16 / 8 = 4 bytes a frame, so
// 22050 Hz makes 88200 bytes a second.
void Header(const WavWriter& w, uint8_t (&h)[kHeaderBytes], uint32_t riffSize, uint32_t dataSize) {
  const auto frameBytes = static_cast<uint16_t>(kChannels * w.bitsPerSample / 8);
  std::memcpy(h, "RIFF\0\0\0\0WAVEfmt ", 16);
  PutU32(h + kRiffSizeOffset, riffSize);
  PutU32(h + 16, 16);  // fmt chunk size
  PutU16(h + 20, w.floating ? kFloatFormat : kPcmFormat);
  PutU16(h + 22, kChannels);
  PutU32(h + 24, w.rate);
  PutU32(h + 28, w.rate * frameBytes);
  PutU16(h + 32, frameBytes);
  PutU16(h + 34, w.bitsPerSample);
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
  if (w->headerless) return true;
  uint8_t header[kHeaderBytes];
  Header(*w, header, kUnknownSize, kUnknownSize);
  std::string reason;
  if (!WriteOutput(&w->file, header, sizeof header, &reason)) {
    *error = w->file.name + ": write failed: " + reason;
    DiscardOutputFile(&w->file);
    return false;
  }
  return true;
}

void ReserveWavFrames(WavWriter* w, uint64_t frames) {
  const uint64_t frameBytes = kChannels * w->bitsPerSample / 8;
  ReserveOutput(&w->file, (w->headerless ? 0 : kHeaderBytes) + frames * frameBytes);
}

// Counts 4 bytes a frame whatever `bitsPerSample` says, so it suits 16-bit output only; other
// formats go through WriteWavBytes.
bool WriteWavFrames(WavWriter* w, const int16_t* samples, size_t frames, std::string* error) {
  const size_t bytes = frames * kBytesPerFrame;
  bool ok;
  if constexpr (std::endian::native == std::endian::little) {
    ok = WriteOutput(&w->file, samples, bytes, error);
  } else {
    // A big-endian host needs a swapped copy, since WAV samples are little-endian and the caller's
    // buffer is const.
    std::vector<uint8_t> little(bytes);
    for (size_t i = 0; i < 2 * frames; ++i)
      PutU16(&little[2 * i], static_cast<uint16_t>(samples[i]));
    ok = WriteOutput(&w->file, little.data(), bytes, error);
  }
  w->dataBytes += bytes;
  return ok;
}

bool WriteWavBytes(WavWriter* w, const uint8_t* bytes, size_t size, std::string* error) {
  w->dataBytes += size;
  return WriteOutput(&w->file, bytes, size, error);
}

bool CloseWavWriter(WavWriter* w, std::string* error) {
  if (OutputCanBeRewritten(w->file) && !w->headerless) {
    // The render refuses songs whose data would not fit 32 bits.
    const auto dataSize = static_cast<uint32_t>(w->dataBytes);
    uint8_t header[kHeaderBytes];
    // The RIFF size leaves out its own 8-byte chunk header: 1000 frames of 16-bit stereo give 4000
    // data bytes and 36 + 4000 = 4036.
    Header(*w, header, kHeaderBytes - 8 + dataSize, dataSize);
    std::string reason;
    if (!RewriteOutput(&w->file, 0, header, sizeof header, &reason)) {
      *error = w->file.name + ": can't be completed: " + reason;
      DiscardOutputFile(&w->file);
      return false;
    }
  }
  // Committed last, so a rewritable file gets its name only once its header is complete.
  return CommitOutputFile(&w->file, error);
}

void AbandonWavWriter(WavWriter* w) {
  DiscardOutputFile(&w->file);
}
