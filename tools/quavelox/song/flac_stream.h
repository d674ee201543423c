// A FLAC file encoded on several threads. FLAC frames stand alone, so the song is cut into
// segments of whole 4,096-frame blocks, each segment goes to a libFLAC encoder of its own
// (level 4) on a worker thread, and the frames come back in order with their frame numbers
// and checksums rewritten to those of one stream. The STREAMINFO block's frame sizes, length
// and MD5 (of the whole signal, on a thread of its own, if asked for) are filled in at the end
// where the file can be rewritten, and left 0 ("unknown", as a stream's are) where it can't.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

#include "song/codec_libraries.h"

struct FlacStreamState;

struct FlacSink {
  // Appends bytes; false with the reason in `*error`.
  std::function<bool(const uint8_t*, size_t, std::string*)> write;
  // Rewrites bytes at an offset already written; null where the output can't be sought.
  std::function<bool(uint64_t, const uint8_t*, size_t, std::string*)> rewrite;
};

struct FlacStreamSettings {
  uint32_t rate = 44100;
  uint32_t bits = 16;                 // 16 or 24
  const char* software = "quavelox";  // the VORBIS_COMMENT's "software" field
  bool md5 = true;              // the signal's MD5 in STREAMINFO where it can be rewritten; else 0s
  uint32_t segmentBlocks = 16;  // blocks per segment at least (a test makes them few)
  uint32_t threads = 0;         // encoders at most; 0: one per processor, up to 4
};

class FlacStream {
 public:
  FlacStream() = default;
  FlacStream(const FlacStream&) = delete;
  FlacStream& operator=(const FlacStream&) = delete;
  ~FlacStream();  // abandons what was not finished

  // Writes the file's head; false with the reason.
  bool Open(const FlacLibrary* flac, const FlacStreamSettings& settings, FlacSink sink,
            std::string* error);
  // Appends interleaved stereo frames, each sample within the settings' bits.
  bool Append(const int32_t* samples, size_t frames, std::string* error);
  // Encodes and writes what is left, and the STREAMINFO where it can be rewritten.
  bool Finish(std::string* error);
  // Stops the threads; nothing more is written.
  void Abandon();

 private:
  FlacStreamState* state_ = nullptr;
};

// Checksums FLAC frames carry, exposed for tests: CRC-8 (polynomial 0x07) of a frame's header
// and CRC-16 (0x8005) of the whole frame, both from 0.
uint8_t FlacCrc8(const uint8_t* bytes, size_t size);
uint16_t FlacCrc16(const uint8_t* bytes, size_t size);
