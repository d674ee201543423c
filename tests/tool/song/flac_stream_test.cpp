// FlacStream's files against libFLAC's own: decoded by libFLAC's decoder (checking every
// frame's CRCs, its sample numbers and the MD5) and by libsndfile's reader, and compared byte
// for byte with what one libFLAC encoder makes of the whole signal.
#include "song/flac_stream.h"

#include <FLAC/stream_decoder.h>
#include <FLAC/stream_encoder.h>
#include <gtest/gtest.h>
#include <sndfile.h>

#include <cmath>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "support/temp_dir.h"

namespace {

// A signal a FLAC encoder can't shrink to nothing: two tones, a slow sweep and noise.
std::vector<int32_t> Signal(size_t frames, uint32_t bits) {
  std::vector<int32_t> s(2 * frames);
  const double full = std::ldexp(1.0, static_cast<int>(bits) - 1) - 1;
  uint32_t noise = 12345;
  for (size_t i = 0; i < frames; ++i) {
    noise = noise * 1664525u + 1013904223u;
    const double t = static_cast<double>(i) / 44100;
    const double n = (static_cast<double>(noise >> 8) / (1 << 24) - 0.5) * 0.02;
    s[2 * i] = static_cast<int32_t>(full * (0.5 * std::sin(2 * M_PI * 440 * t) + n));
    s[2 * i + 1] = static_cast<int32_t>(full * (0.4 * std::sin(2 * M_PI * (200 + 50 * t) * t) - n));
  }
  return s;
}

struct Written {
  std::vector<uint8_t> bytes;
  bool ok = false;
  std::string error;
};

Written Encode(const std::vector<int32_t>& samples, uint32_t bits, FlacStreamSettings settings,
               size_t chunk, bool seekable) {
  Written w;
  std::string error;
  const FlacLibrary* flac = Flac(&error);
  if (!flac) {
    w.error = error;
    return w;
  }
  FlacSink sink;
  sink.write = [&w](const uint8_t* b, size_t n, std::string*) {
    w.bytes.insert(w.bytes.end(), b, b + n);
    return true;
  };
  if (seekable) {
    sink.rewrite = [&w](uint64_t at, const uint8_t* b, size_t n, std::string*) {
      if (at + n > w.bytes.size()) return false;
      std::memcpy(w.bytes.data() + at, b, n);
      return true;
    };
  }
  settings.bits = bits;
  FlacStream stream;
  w.ok = stream.Open(flac, settings, sink, &w.error);
  const size_t frames = samples.size() / 2;
  for (size_t at = 0; w.ok && at < frames; at += chunk)
    w.ok = stream.Append(samples.data() + 2 * at, std::min(chunk, frames - at), &w.error);
  if (w.ok) w.ok = stream.Finish(&w.error);
  return w;
}

// The whole signal through one libFLAC encoder at the same settings: the reference frames.
std::vector<uint8_t> EncodeAlone(const std::vector<int32_t>& samples, uint32_t bits,
                                 uint32_t rate) {
  std::vector<uint8_t> out;
  FLAC__StreamEncoder* e = FLAC__stream_encoder_new();
  FLAC__stream_encoder_set_channels(e, 2);
  FLAC__stream_encoder_set_bits_per_sample(e, bits);
  FLAC__stream_encoder_set_sample_rate(e, rate);
  FLAC__stream_encoder_set_compression_level(e, 4);
  FLAC__stream_encoder_set_blocksize(e, 4096);
  const auto write = [](const FLAC__StreamEncoder*, const FLAC__byte b[], size_t n,
                        uint32_t samples, uint32_t, void* user) {
    if (samples)
      static_cast<std::vector<uint8_t>*>(user)->insert(
          static_cast<std::vector<uint8_t>*>(user)->end(), b, b + n);
    return FLAC__STREAM_ENCODER_WRITE_STATUS_OK;
  };
  EXPECT_EQ(FLAC__stream_encoder_init_stream(e, write, nullptr, nullptr, nullptr, &out),
            FLAC__STREAM_ENCODER_INIT_STATUS_OK);
  EXPECT_TRUE(FLAC__stream_encoder_process_interleaved(e, samples.data(),
                                                       static_cast<uint32_t>(samples.size() / 2)));
  EXPECT_TRUE(FLAC__stream_encoder_finish(e));
  FLAC__stream_encoder_delete(e);
  return out;
}

struct Decoded {
  bool finished = false;  // false also when the MD5 differs
  int errors = 0;         // lost sync, a bad header or a CRC that doesn't match
  bool numbersInOrder = true;
  std::vector<int32_t> samples;
  FLAC__StreamMetadata_StreamInfo info{};
  size_t framesStart = 0;  // offset of the first frame
};

Decoded DecodeWithLibFlac(const std::string& path) {
  Decoded d;
  FLAC__StreamDecoder* dec = FLAC__stream_decoder_new();
  FLAC__stream_decoder_set_md5_checking(dec, true);
  const auto write = [](const FLAC__StreamDecoder*, const FLAC__Frame* f,
                        const FLAC__int32* const channels[],
                        void* user) -> FLAC__StreamDecoderWriteStatus {
    auto* d = static_cast<Decoded*>(user);
    if (f->header.number_type != FLAC__FRAME_NUMBER_TYPE_SAMPLE_NUMBER ||
        f->header.number.sample_number != d->samples.size() / 2)
      d->numbersInOrder = false;
    for (uint32_t i = 0; i < f->header.blocksize; ++i) {
      d->samples.push_back(channels[0][i]);
      d->samples.push_back(channels[1][i]);
    }
    return FLAC__STREAM_DECODER_WRITE_STATUS_CONTINUE;
  };
  const auto metadata = [](const FLAC__StreamDecoder*, const FLAC__StreamMetadata* m, void* user) {
    if (m->type == FLAC__METADATA_TYPE_STREAMINFO)
      static_cast<Decoded*>(user)->info = m->data.stream_info;
  };
  const auto error = [](const FLAC__StreamDecoder*, FLAC__StreamDecoderErrorStatus, void* user) {
    ++static_cast<Decoded*>(user)->errors;
  };
  if (FLAC__stream_decoder_init_file(dec, path.c_str(), write, metadata, error, &d) ==
      FLAC__STREAM_DECODER_INIT_STATUS_OK) {
    FLAC__stream_decoder_process_until_end_of_metadata(dec);
    uint64_t at = 0;
    if (FLAC__stream_decoder_get_decode_position(dec, &at)) d.framesStart = at;
    FLAC__stream_decoder_process_until_end_of_stream(dec);
    d.finished = FLAC__stream_decoder_finish(dec);
  }
  FLAC__stream_decoder_delete(dec);
  return d;
}

std::vector<int32_t> ReadWithSndfile(const std::string& path, uint32_t bits) {
  SF_INFO info{};
  SNDFILE* f = sf_open(path.c_str(), SFM_READ, &info);
  if (!f) return {};
  std::vector<int32_t> s(static_cast<size_t>(info.frames) * info.channels);
  sf_readf_int(f, s.data(), info.frames);
  sf_close(f);
  for (int32_t& v : s)
    v >>= 32 - bits;  // libsndfile gives integers left-justified in 32 bits
  return s;
}

TEST(FlacStream, DecodesToTheSignalWithFramesAndSumOfOneEncoder) {
  TempDir dir;
  struct Case {
    const char* name;
    size_t frames;
    uint32_t bits;
    uint32_t rate;
    uint32_t segmentBlocks;
    uint32_t threads;
    size_t chunk;  // frames per Append
    bool md5;
  };
  const Case cases[] = {
      // At 44.1 kHz a segment is a multiple of 4 blocks, at 48 kHz of 5 and at 37.8 of 4
      // (libFLAC's stereo decision holds for 0.4 s).
      {"shorter than a block", 1000, 16, 44100, 16, 0, 512, true},
      {"one frame more than a segment", 4 * 4096 + 1, 16, 44100, 4, 3, 4096, true},
      {"segments exactly", 10 * 4096, 16, 48000, 2, 2, 3000, true},
      {"not a multiple of the block", 9 * 4096 + 777, 24, 44100, 4, 4, 999, true},
      {"no sum", 9 * 4096 + 777, 16, 44100, 4, 4, 999, false},
      // Past 128 frames the frame numbers take two bytes: the frames grow by one byte.
      {"many segments and threads", 300 * 4096 + 123, 16, 48000, 5, 8, 7000, true},
      {"one thread, 24 bits, an odd rate", 40 * 4096 + 5, 24, 37800, 1, 1, 100000, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::vector<int32_t> signal = Signal(c.frames, c.bits);
    FlacStreamSettings settings;
    settings.rate = c.rate;
    settings.segmentBlocks = c.segmentBlocks;
    settings.threads = c.threads;
    settings.md5 = c.md5;
    const Written w = Encode(signal, c.bits, settings, c.chunk, true);
    ASSERT_TRUE(w.ok) << w.error;
    const std::string path = dir.File("out.flac");
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(w.bytes.data()),
               static_cast<std::streamsize>(w.bytes.size()));

    const Decoded d = DecodeWithLibFlac(path);
    EXPECT_TRUE(d.finished);  // the MD5 matches
    EXPECT_EQ(d.errors, 0);
    EXPECT_TRUE(d.numbersInOrder);
    EXPECT_EQ(d.samples, signal);
    EXPECT_EQ(d.info.total_samples, c.frames);
    EXPECT_EQ(d.info.sample_rate, c.rate);
    EXPECT_EQ(d.info.bits_per_sample, c.bits);
    const bool sum = std::any_of(std::begin(d.info.md5sum), std::end(d.info.md5sum),
                                 [](uint8_t b) { return b != 0; });
    EXPECT_EQ(sum, c.md5);  // libFLAC checks a sum that is there, and skips one of 0s
    EXPECT_EQ(ReadWithSndfile(path, c.bits), signal);

    // The frames one encoder would have written for the whole signal, byte for byte.
    const std::vector<uint8_t> alone = EncodeAlone(signal, c.bits, c.rate);
    ASSERT_GT(d.framesStart, 0u);
    const std::vector<uint8_t> frames(w.bytes.begin() + static_cast<long>(d.framesStart),
                                      w.bytes.end());
    EXPECT_TRUE(frames == alone) << frames.size() << " bytes against " << alone.size();
  }
}

TEST(FlacStream, WithoutRewritingLeavesTheLengthAndSumUnknownButDecodesTheSame) {
  TempDir dir;
  const std::vector<int32_t> signal = Signal(10 * 4096 + 300, 16);
  FlacStreamSettings settings;
  settings.segmentBlocks = 2;
  const Written w = Encode(signal, 16, settings, 5000, false);
  ASSERT_TRUE(w.ok) << w.error;
  const std::string path = dir.File("piped.flac");
  std::ofstream(path, std::ios::binary)
      .write(reinterpret_cast<const char*>(w.bytes.data()),
             static_cast<std::streamsize>(w.bytes.size()));
  const Decoded d = DecodeWithLibFlac(path);
  EXPECT_TRUE(d.finished);
  EXPECT_EQ(d.errors, 0);
  EXPECT_TRUE(d.numbersInOrder);
  EXPECT_EQ(d.samples, signal);
  EXPECT_EQ(d.info.total_samples, 0u);
  EXPECT_EQ(d.info.min_framesize, 0u);
  EXPECT_EQ(std::count(std::begin(d.info.md5sum), std::end(d.info.md5sum), 0), 16);
}

TEST(FlacStream, AFailedWriteEndsTheStreamWithItsReason) {
  std::string error;
  const FlacLibrary* flac = Flac(&error);
  ASSERT_NE(flac, nullptr) << error;
  const std::vector<int32_t> signal = Signal(20 * 4096, 16);
  size_t writes = 0;
  FlacSink sink;
  sink.write = [&writes](const uint8_t*, size_t, std::string* why) {
    if (++writes < 3) return true;  // the head and one segment, then the disk is full
    *why = "No space left on device";
    return false;
  };
  FlacStreamSettings settings;
  settings.segmentBlocks = 1;
  FlacStream stream;
  ASSERT_TRUE(stream.Open(flac, settings, sink, &error));
  bool ok = stream.Append(signal.data(), signal.size() / 2, &error);
  if (ok) ok = stream.Finish(&error);
  EXPECT_FALSE(ok);
  EXPECT_EQ(error, "No space left on device");
}

// The checksums against values worked out from the polynomials' definitions.
TEST(FlacStream, ChecksumsMatchTheirStandardCheckValues) {
  const auto* nine = reinterpret_cast<const uint8_t*>("123456789");
  EXPECT_EQ(FlacCrc8(nine, 9), 0xF4);     // CRC-8 (poly 0x07, init 0)
  EXPECT_EQ(FlacCrc16(nine, 9), 0xFEE8);  // CRC-16/UMTS (poly 0x8005, init 0, no reflection)
}

}  // namespace
