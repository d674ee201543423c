/*
 * Turns interleaved stereo samples into one FLAC stream by cutting them into segments that several
 * threads encode at once, each with its own libFLAC encoder. The caller's thread fills a segment
 * and queues it; workers encode it and renumber its frames, a single hasher thread takes the MD5
 * of the samples, and the caller's thread writes finished segments in stream order. One mutex
 * guards the queues and the spare buffers they recycle. Open comes first, then Append as often as
 * needed, then Finish, which writes what is left, joins the threads and fills in the final
 * STREAMINFO; Abandon drops the stream at whatever point it has reached.
 */
#include "song/flac_stream.h"

#include <algorithm>
#include <array>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <limits>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace {

constexpr uint32_t kChannels = 2;
constexpr uint32_t kBlockFrames = 4096;
constexpr uint32_t kCompressionLevel = 4;
constexpr size_t kStreamInfoOffset = 8;  // after "fLaC" and the block's 4-byte header
constexpr size_t kStreamInfoSize = 34;

// Entry i is the CRC-8 register after byte i is shifted through eight steps of x^8 + x^2 + x + 1.
// Bits above the eighth pile up in c but are never tested, and the cast drops them: for i = 1, c
// ends as 0x107 and the entry is 0x07.
constexpr std::array<uint8_t, 256> Crc8Table() {
  std::array<uint8_t, 256> t{};
  for (uint32_t i = 0; i < 256; ++i) {
    uint32_t c = i;
    for (int b = 0; b < 8; ++b)
      c = (c & 0x80) ? ((c << 1) ^ 0x07) : (c << 1);
    t[i] = static_cast<uint8_t>(c);
  }
  return t;
}

// The same for CRC-16, with the byte placed at the top of the 16-bit register; entry 1 is 0x8005.
constexpr std::array<uint16_t, 256> Crc16Table() {
  std::array<uint16_t, 256> t{};
  for (uint32_t i = 0; i < 256; ++i) {
    uint32_t c = i << 8;
    for (int b = 0; b < 8; ++b)
      c = (c & 0x8000) ? ((c << 1) ^ 0x8005) : (c << 1);
    t[i] = static_cast<uint16_t>(c);
  }
  return t;
}

constexpr auto kCrc8 = Crc8Table();
constexpr auto kCrc16 = Crc16Table();

// MD5 (RFC 1321), which STREAMINFO holds of the signal's little-endian samples.
class Md5 {
 public:
  // Completes a partly filled block first, then hashes whole blocks straight from the input and
  // keeps the rest. With 60 bytes held, 10 more complete one block with 4 and leave 6 held.
  void Update(const uint8_t* p, size_t n) {
    length_ += n;
    if (held_) {
      const size_t take = std::min(n, sizeof block_ - held_);
      std::memcpy(block_ + held_, p, take);
      held_ += take;
      p += take;
      n -= take;
      if (held_ < sizeof block_) return;
      Transform(block_);
      held_ = 0;
    }
    for (; n >= 64; p += 64, n -= 64)
      Transform(p);
    std::memcpy(block_, p, n);
    held_ = n;
  }

  std::array<uint8_t, 16> Final() {
    // Taken before the padding, because Update counts padding bytes into length_ too.
    const uint64_t bits = length_ * 8;
    static const uint8_t kPad[64] = {0x80};
    // Pads to 56 bytes of a block so that the 8 length bytes end it exactly. With 3 bytes held
    // that takes 53; with 60 held the length no longer fits, so 60 bytes finish this block and
    // fill 56 of the next.
    Update(kPad, held_ < 56 ? 56 - held_ : 120 - held_);
    uint8_t size[8];
    for (int i = 0; i < 8; ++i)
      size[i] = static_cast<uint8_t>(bits >> (8 * i));
    Update(size, 8);
    std::array<uint8_t, 16> digest{};
    for (int i = 0; i < 16; ++i)
      digest[i] = static_cast<uint8_t>(h_[i / 4] >> (8 * (i % 4)));
    return digest;
  }

 private:
  static uint32_t Rotate(uint32_t x, int c) { return (x << c) | (x >> (32 - c)); }

  void Transform(const uint8_t* p) {
    static constexpr int kShift[64] = {7, 12, 17, 22, 7, 12, 17, 22, 7, 12, 17, 22, 7, 12, 17, 22,
                                       5, 9,  14, 20, 5, 9,  14, 20, 5, 9,  14, 20, 5, 9,  14, 20,
                                       4, 11, 16, 23, 4, 11, 16, 23, 4, 11, 16, 23, 4, 11, 16, 23,
                                       6, 10, 15, 21, 6, 10, 15, 21, 6, 10, 15, 21, 6, 10, 15, 21};
    static constexpr uint32_t kSine[64] = {
        0xd76aa478, 0xe8c7b756, 0x242070db, 0xc1bdceee, 0xf57c0faf, 0x4787c62a, 0xa8304613,
        0xfd469501, 0x698098d8, 0x8b44f7af, 0xffff5bb1, 0x895cd7be, 0x6b901122, 0xfd987193,
        0xa679438e, 0x49b40821, 0xf61e2562, 0xc040b340, 0x265e5a51, 0xe9b6c7aa, 0xd62f105d,
        0x02441453, 0xd8a1e681, 0xe7d3fbc8, 0x21e1cde6, 0xc33707d6, 0xf4d50d87, 0x455a14ed,
        0xa9e3e905, 0xfcefa3f8, 0x676f02d9, 0x8d2a4c8a, 0xfffa3942, 0x8771f681, 0x6d9d6122,
        0xfde5380c, 0xa4beea44, 0x4bdecfa9, 0xf6bb4b60, 0xbebfbc70, 0x289b7ec6, 0xeaa127fa,
        0xd4ef3085, 0x04881d05, 0xd9d4d039, 0xe6db99e5, 0x1fa27cf8, 0xc4ac5665, 0xf4292244,
        0x432aff97, 0xab9423a7, 0xfc93a039, 0x655b59c3, 0x8f0ccc92, 0xffeff47d, 0x85845dd1,
        0x6fa87e4f, 0xfe2ce6e0, 0xa3014314, 0x4e0811a1, 0xf7537e82, 0xbd3af235, 0x2ad7d2bb,
        0xeb86d391};
    uint32_t m[16];
    for (int i = 0; i < 16; ++i)
      m[i] = static_cast<uint32_t>(p[4 * i]) | static_cast<uint32_t>(p[4 * i + 1]) << 8 |
             static_cast<uint32_t>(p[4 * i + 2]) << 16 | static_cast<uint32_t>(p[4 * i + 3]) << 24;
    uint32_t a = h_[0], b = h_[1], c = h_[2], d = h_[3];
    // Four rounds of 16 steps, each loop unrolled so every index and shift is a constant.
    const auto step = [&](uint32_t f, int i, int g) {
      // The four words change places at every step: d is saved first, since it becomes the next a
      // after c has overwritten it.
      const uint32_t next = d;
      d = c;
      c = b;
      b = b + Rotate(a + f + kSine[i] + m[g], kShift[i]);
      a = next;
    };
#pragma GCC unroll 16
    for (int i = 0; i < 16; ++i)
      step((b & c) | (~b & d), i, i);
#pragma GCC unroll 16
    for (int i = 16; i < 32; ++i)
      step((d & b) | (~d & c), i, (5 * i + 1) % 16);
#pragma GCC unroll 16
    for (int i = 32; i < 48; ++i)
      step(b ^ c ^ d, i, (3 * i + 5) % 16);
#pragma GCC unroll 16
    for (int i = 48; i < 64; ++i)
      step(c ^ (b | ~d), i, (7 * i) % 16);
    // The block's result is added to the state before it, which chains the blocks: they must
    // arrive in order.
    h_[0] += a;
    h_[1] += b;
    h_[2] += c;
    h_[3] += d;
  }

  uint32_t h_[4] = {0x67452301, 0xefcdab89, 0x98badcfe, 0x10325476};
  uint8_t block_[64] = {};
  size_t held_ = 0;
  uint64_t length_ = 0;
};

// A run of samples and the frames made from it, shared by the queues it waits in and freed when
// the last holder lets go. While it is being encoded one worker alone writes `bytes`, the frame
// sizes and `error`; the writing thread reads them only after seeing `encoded` under the lock.
struct Segment {
  uint64_t firstFrameNumber = 0;  // the stream's number of this segment's first FLAC frame
  std::vector<int32_t> samples;   // interleaved
  std::vector<uint8_t> bytes;     // its frames, numbered as in the whole stream
  uint32_t minFrame = std::numeric_limits<uint32_t>::max(), maxFrame = 0;
  int users = 0;  // the encoder and the hasher, while they still need `samples`
  bool encoded = false;
  std::string error;
};

using SegmentPtr = std::shared_ptr<Segment>;

// The FLAC way of writing a number in 1-7 bytes, as UTF-8 writes a code point.
void PutCodedNumber(uint64_t v, std::vector<uint8_t>* out) {
  if (v < 0x80) {
    out->push_back(static_cast<uint8_t>(v));
    return;
  }
  // With `extra` continuation bytes of 6 bits each, the lead byte keeps 6 - extra bits, so 5 *
  // extra + 6 bits fit, up to 36. The number 300 needs one: the lead is 0xC0 | 4 = 0xC4, then 0x80
  // | 44 = 0xAC.
  int extra = 1;
  while (extra < 6 && v >= (uint64_t{1} << (5 * extra + 6)))
    ++extra;
  const auto lead = static_cast<uint8_t>(0xFF00 >> (extra + 1));
  out->push_back(static_cast<uint8_t>(lead | (v >> (6 * extra))));
  for (int i = extra - 1; i >= 0; --i)
    out->push_back(static_cast<uint8_t>(0x80 | ((v >> (6 * i)) & 0x3F)));
}

// Product of two remainders modulo the CRC-16 polynomial x^16 + x^15 + x^2 + 1.
uint16_t MultiplyModulo(uint16_t a, uint16_t b) {
  // Takes b from its top bit down: doubles the remainder, subtracts the polynomial if bit 16
  // appears, and adds a (by XOR) where b has a 1. For 0x8000 times 2, doubling gives 0x10000,
  // which reduces to 0x8005.
  uint32_t r = 0;
  for (int i = 15; i >= 0; --i) {
    r <<= 1;
    if (r & 0x10000) r ^= 0x18005;
    if ((b >> i) & 1) r ^= a;
  }
  return static_cast<uint16_t>(r);
}

// The CRC-16 register after `bytes` zero bytes from `state`: state times x^(8 * bytes).
uint16_t Crc16AfterZeros(uint16_t state, size_t bytes) {
  // Raises x^8 to the power `bytes` by repeated squaring, so the cost grows with the number of
  // bits in `bytes`, not with the frame's length. For 3 bytes, x^8 times x^16 gives x^24.
  uint16_t power = 1, square = 0x100;  // x^0, x^8
  for (; bytes; bytes >>= 1) {
    if (bytes & 1) power = MultiplyModulo(power, square);
    square = MultiplyModulo(square, square);
  }
  return MultiplyModulo(state, power);
}

// Appends a frame libFLAC wrote with the number `number` in place of its own, its header's
// CRC-8 and the frame's CRC-16 made anew; false for bytes that are no frame header.
bool PutRenumberedFrame(const uint8_t* f, size_t n, uint64_t number, std::vector<uint8_t>* out,
                        uint32_t* size) {
  if (n < 8 || f[0] != 0xFF || (f[1] & 0xFE) != 0xF8) return false;
  // The leading 1 bits of the first byte give the coded number's length: 0xC4 starts with two, so
  // it is 2 bytes long. A byte from 0x80 to 0xBF can only continue a number, so it is refused as a
  // start.
  size_t coded = 1;
  if (f[4] >= 0x80) {
    if ((f[4] & 0xC0) != 0xC0) return false;
    while (coded < 7 && (f[4] & (0x80 >> coded)))
      ++coded;
  }
  // Some block sizes and sample rates don't fit their 4-bit codes and follow the coded number in 1
  // or 2 bytes each. They must be counted to find the CRC-8 and must be copied along.
  const uint32_t blockCode = f[2] >> 4, rateCode = f[2] & 0x0F;
  const size_t extra = (blockCode == 6   ? 1
                        : blockCode == 7 ? 2
                                         : 0) +
                       (rateCode == 12                     ? 1
                        : rateCode == 13 || rateCode == 14 ? 2
                                                           : 0);
  const size_t crc8At = 4 + coded + extra;
  // The CRC-8 and the two CRC-16 bytes must fit, or the body's range below would run backwards.
  if (crc8At + 1 + 2 > n) return false;
  const size_t start = out->size();
  out->insert(out->end(), f, f + 4);
  PutCodedNumber(number, out);
  out->insert(out->end(), f + 4 + coded, f + crc8At);
  // Covers the header from its sync code to the last byte before this one, so it can be computed
  // only once the new number is in place.
  out->push_back(FlacCrc8(out->data() + start, out->size() - start));
  const uint16_t head = FlacCrc16(out->data() + start, out->size() - start);
  // The body is copied unchanged, without the old CRC-16 at its end.
  out->insert(out->end(), f + crc8At + 1, f + n - 2);
  // The CRC is linear: the new one is libFLAC's corrected by the two headers' difference
  // carried through the body, with no second pass over the frame.
  const auto was = static_cast<uint16_t>(f[n - 2] << 8 | f[n - 1]);
  // Both registers start at 0, so the headers may differ in length: number 0 takes one byte and
  // 300 takes two, yet only the register each header leaves behind matters. The XOR of the two is
  // moved past the body's n - 2 - (crc8At + 1) bytes.
  const uint16_t crc16 = static_cast<uint16_t>(
      was ^ Crc16AfterZeros(FlacCrc16(f, crc8At + 1) ^ head, n - 2 - (crc8At + 1)));
  out->push_back(static_cast<uint8_t>(crc16 >> 8));
  out->push_back(static_cast<uint8_t>(crc16));
  *size = static_cast<uint32_t>(out->size() - start);
  return true;
}

// Keeps the low `bytes` bytes of v: 0x1234 in 3 bytes is 00 12 34.
void PutBigEndian(uint64_t v, int bytes, uint8_t* out) {
  for (int i = 0; i < bytes; ++i)
    out[i] = static_cast<uint8_t>(v >> (8 * (bytes - 1 - i)));
}

// Vorbis comments hold their lengths little-endian, unlike the rest of FLAC's metadata.
void PutLittle32(uint32_t v, std::string* out) {
  for (int i = 0; i < 4; ++i)
    *out += static_cast<char>(v >> (8 * i));
}

}  // namespace

uint8_t FlacCrc8(const uint8_t* bytes, size_t size) {
  uint8_t c = 0;
  for (size_t i = 0; i < size; ++i)
    c = kCrc8[c ^ bytes[i]];
  return c;
}

// Starts at 0 and has no final XOR, which the CRC correction in PutRenumberedFrame depends on.
uint16_t FlacCrc16(const uint8_t* bytes, size_t size) {
  uint16_t c = 0;
  for (size_t i = 0; i < size; ++i)
    c = static_cast<uint16_t>((c << 8) ^ kCrc16[(c >> 8) ^ bytes[i]]);
  return c;
}

// What the caller's thread, the workers and the hasher share. `filling`, `segments` and
// `totalFrames` belong to the caller's thread and need no lock; the queues, `idle`, the spares and
// the flags are touched under `m` while threads run.
struct FlacStreamState {
  const FlacLibrary* flac = nullptr;
  FlacStreamSettings settings;
  FlacSink sink;
  size_t segmentFrames = 0;
  size_t maxThreads = 1;
  size_t maxPending = 4;  // segments encoded or waiting, which bounds the memory held
  bool hashing = false;   // only where the STREAMINFO can be rewritten with the sum

  SegmentPtr filling;
  uint64_t segments = 0;
  uint64_t totalFrames = 0;
  uint32_t minFrame = std::numeric_limits<uint32_t>::max(), maxFrame = 0;
  Md5 md5;  // the hasher's alone until it is stopped

  std::mutex m;
  // `work` wakes encoders, `hashWork` the hasher, and `done` the caller's thread waiting in Drain.
  std::condition_variable work, hashWork, done;
  std::deque<SegmentPtr> toEncode, toHash, pending;  // pending: not yet written, in order
  std::vector<std::thread> workers;
  std::thread hasher;
  size_t idle = 0;  // workers not encoding
  bool stopping = false;
  bool failed = false;
  std::string reason;

  // Buffers given back for the next segments: fresh ones would cost page faults each time.
  std::vector<std::vector<int32_t>> spareSamples;
  std::vector<std::vector<uint8_t>> spareBytes;

  // The encoder and the hasher read the same samples at the same time, so only the last to finish
  // may recycle the buffer. Clearing it keeps its capacity.
  void Release(Segment* s) {  // under the lock
    if (--s->users == 0) {
      s->samples.clear();
      spareSamples.push_back(std::move(s->samples));
    }
  }

  void Encode(FLAC__StreamEncoder* e, Segment* s) {
    struct Context {
      Segment* segment;
      bool bad = false;
    } context{s};
    const auto written = [](const FLAC__StreamEncoder*, const FLAC__byte buffer[], size_t bytes,
                            uint32_t samples, uint32_t currentFrame,
                            void* user) -> FLAC__StreamEncoderWriteStatus {
      auto* c = static_cast<Context*>(user);
      if (samples == 0) return FLAC__STREAM_ENCODER_WRITE_STATUS_OK;  // the encoder's own head
      uint32_t size = 0;
      // Each encoder run counts its frames from 0. In a segment whose first frame is number 64,
      // its frame 5 becomes 69 in the stream.
      if (!PutRenumberedFrame(buffer, bytes, c->segment->firstFrameNumber + currentFrame,
                              &c->segment->bytes, &size)) {
        c->bad = true;
        return FLAC__STREAM_ENCODER_WRITE_STATUS_FATAL_ERROR;
      }
      c->segment->minFrame = std::min(c->segment->minFrame, size);
      c->segment->maxFrame = std::max(c->segment->maxFrame, size);
      return FLAC__STREAM_ENCODER_WRITE_STATUS_OK;
    };
    // finish() puts every setting back to its default.
    const bool set =
        flac->set_channels(e, kChannels) && flac->set_bits_per_sample(e, settings.bits) &&
        flac->set_sample_rate(e, settings.rate) &&
        flac->set_compression_level(e, kCompressionLevel) && flac->set_blocksize(e, kBlockFrames) &&
        (!flac->set_do_md5 || flac->set_do_md5(e, false));
    if (!set || flac->init_stream(e, written, nullptr, nullptr, nullptr, &context) !=
                    FLAC__STREAM_ENCODER_INIT_STATUS_OK) {
      s->error = "the FLAC encoder can't be started";
      return;
    }
    // A first estimate, three quarters of the samples' size at 16 bits; the vector grows if the
    // frames need more.
    s->bytes.reserve(s->samples.size() * sizeof(int16_t) * 3 / 4);
    const bool ok = flac->process_interleaved(e, s->samples.data(),
                                              static_cast<uint32_t>(s->samples.size() / kChannels));
    // Called even after a failure, so that the encoder can be set up again for the next segment.
    // It also flushes a last short block through the callback, so `context.bad` is final only
    // after it.
    const bool finished = flac->finish(e);
    if (!ok || !finished || context.bad) s->error = "the FLAC encoder failed";
  }

  void Work() {
    // One encoder serves all the segments of this thread. If it can't be made, the thread still
    // takes segments and marks them failed, so that Drain reports the error and doesn't wait
    // forever.
    FLAC__StreamEncoder* e = flac->encoder_new();
    std::unique_lock<std::mutex> lock(m);
    for (;;) {
      work.wait(lock, [this] { return !toEncode.empty() || stopping; });
      // Segments still queued are dropped here, so Finish must drain the queues before it stops
      // the threads.
      if (stopping) break;
      SegmentPtr s = std::move(toEncode.front());
      toEncode.pop_front();
      --idle;
      if (!spareBytes.empty()) {
        s->bytes = std::move(spareBytes.back());
        spareBytes.pop_back();
      }
      lock.unlock();
      if (e)
        Encode(e, s.get());
      else
        s->error = "the FLAC encoder can't be made";
      lock.lock();
      ++idle;
      // Set after a failure too: Drain looks at `error` only once the segment counts as encoded.
      s->encoded = true;
      Release(s.get());
      done.notify_all();
    }
    lock.unlock();
    if (e) flac->encoder_delete(e);
  }

  void Hash() {
    const size_t width = settings.bits / 8;
    std::vector<uint8_t> packed;
    std::unique_lock<std::mutex> lock(m);
    for (;;) {
      hashWork.wait(lock, [this] { return !toHash.empty() || stopping; });
      if (stopping) return;
      // The segment stays at the head of the queue until it is hashed, so an empty `toHash` means
      // that the sum covers everything submitted.
      SegmentPtr s = toHash.front();
      lock.unlock();
      packed.resize(s->samples.size() * width);
      uint8_t* p = packed.data();
      const size_t n = s->samples.size();
      const int32_t* v = s->samples.data();
      // The sum is defined over packed little-endian samples: at 16 bits, -2 becomes FE FF. The
      // other branch writes three bytes per sample, for 24 bits.
      if (width == 2) {
        for (size_t i = 0; i < n; ++i) {
          p[2 * i] = static_cast<uint8_t>(v[i]);
          p[2 * i + 1] = static_cast<uint8_t>(v[i] >> 8);
        }
      } else {
        for (size_t i = 0; i < n; ++i) {
          p[3 * i] = static_cast<uint8_t>(v[i]);
          p[3 * i + 1] = static_cast<uint8_t>(v[i] >> 8);
          p[3 * i + 2] = static_cast<uint8_t>(v[i] >> 16);
        }
      }
      md5.Update(packed.data(), packed.size());
      lock.lock();
      toHash.pop_front();
      Release(s.get());
      done.notify_all();
    }
  }

  // Writes the encoded segments at the head of the queue, then waits until fewer than
  // maxPending are held (`all`: none); false once a segment or a write has failed.
  bool Drain(std::unique_lock<std::mutex>& lock, bool all, std::string* error) {
    for (;;) {
      // Only the head is tested: a later segment that finishes early waits its turn, which keeps
      // the frames in order.
      while (!failed && !pending.empty() && pending.front()->encoded) {
        SegmentPtr s = std::move(pending.front());
        pending.pop_front();
        // Encoding and hashing go on during a slow write. Only the caller's thread adds to or
        // removes from `pending`, so the order holds without the lock.
        lock.unlock();
        std::string why = s->error;
        const bool ok = why.empty() && sink.write(s->bytes.data(), s->bytes.size(), &why);
        lock.lock();
        if (!ok) {
          failed = true;
          reason = why;
        } else if (s->maxFrame) {
          minFrame = std::min(minFrame, s->minFrame);
          maxFrame = std::max(maxFrame, s->maxFrame);
        }
        s->bytes.clear();
        spareBytes.push_back(std::move(s->bytes));
      }
      // A failure is kept, so every later call reports the first reason again.
      if (failed) {
        *error = reason;
        return false;
      }
      // Both queues are bounded, since a slow hasher holds sample buffers just as a slow encoder
      // does. With maxPending at 6, the caller goes on once at most 5 wait in each.
      if (all ? pending.empty() && toHash.empty()
              : pending.size() < maxPending && toHash.size() < maxPending)
        return true;
      done.wait(lock);
    }
  }

  bool Submit(std::string* error) {
    SegmentPtr s = std::move(filling);
    // Right only because every segment but the last is full, which Append sees to by submitting
    // early only from Finish.
    s->firstFrameNumber = segments++ * settings.segmentBlocks;
    // Set before the segment is queued, as Release counts down from it.
    s->users = hashing ? 2 : 1;
    std::unique_lock<std::mutex> lock(m);
    toEncode.push_back(s);
    pending.push_back(s);
    if (hashing) toHash.push_back(s);
    // Starts a thread only when the waiting segments outnumber the idle workers. The first segment
    // finds none and starts one; a second starts another only if the first worker is still busy.
    // The new thread is counted idle here, before it runs, so that it isn't missed by the next
    // Submit.
    if (toEncode.size() > idle && workers.size() < maxThreads) {
      ++idle;
      workers.emplace_back([this] { Work(); });
    }
    work.notify_one();
    if (hashing) hashWork.notify_one();
    return Drain(lock, false, error);
  }

  void Stop() {
    {
      // Set under the lock, so that a thread between testing its condition and going to sleep
      // can't miss the wake-up. A worker in the middle of a segment completes it before it sees
      // the flag.
      std::lock_guard<std::mutex> lock(m);
      stopping = true;
    }
    work.notify_all();
    hashWork.notify_all();
    for (std::thread& t : workers)
      t.join();
    workers.clear();
    if (hasher.joinable()) hasher.join();
  }

  // STREAMINFO's 34 bytes: the sizes, length and sum (null: none) are 0 until they are known.
  std::array<uint8_t, kStreamInfoSize> StreamInfo(bool known, const uint8_t* sum) const {
    std::array<uint8_t, kStreamInfoSize> b{};
    // The smallest and largest block size are equal, which marks a fixed block size; a shorter
    // last block doesn't count.
    PutBigEndian(kBlockFrames, 2, &b[0]);
    PutBigEndian(kBlockFrames, 2, &b[2]);
    // With no frame written, minFrame still holds its starting maximum, so both sizes stay 0,
    // meaning unknown.
    if (known && maxFrame) {
      PutBigEndian(minFrame, 3, &b[4]);
      PutBigEndian(maxFrame, 3, &b[7]);
    }
    // From the top: 20 bits of rate, 3 of channels less one, 5 of bits less one, 36 of length.
    // 44,100 Hz, stereo, 16 bits gives 0A C4 42 F0 as the first four bytes while the length is 0.
    const uint64_t packed = uint64_t{settings.rate} << 44 | uint64_t{kChannels - 1} << 41 |
                            uint64_t{settings.bits - 1} << 36 |
                            (known ? totalFrames & ((uint64_t{1} << 36) - 1) : 0);
    PutBigEndian(packed, 8, &b[10]);
    if (known && sum) std::memcpy(&b[18], sum, 16);
    return b;
  }
};

FlacStream::~FlacStream() {
  Abandon();
}

bool FlacStream::Open(const FlacLibrary* flac, const FlacStreamSettings& settings, FlacSink sink,
                      std::string* error) {
  Abandon();
  auto* st = new FlacStreamState;
  state_ = st;
  st->flac = flac;
  st->settings = settings;
  // At level 4 libFLAC weighs mid-side against left-right stereo afresh every 0.4 s of blocks
  // and keeps its choice in between: segments of whole such spans get the choices, and so the
  // bytes, one encoder would have made.
  const auto span =
      std::max<uint32_t>(1, static_cast<uint32_t>(settings.rate * 0.4 / kBlockFrames + 0.5));
  // Rounded up to whole spans: at 44,100 Hz a span is 4 blocks (4.3 rounded), so 30 blocks become
  // 32.
  const uint32_t blocks = std::max<uint32_t>(settings.segmentBlocks, 1);
  st->settings.segmentBlocks = (blocks + span - 1) / span * span;
  st->sink = std::move(sink);
  st->segmentFrames = size_t{kBlockFrames} * st->settings.segmentBlocks;
  // hardware_concurrency may return 0 when the count is unknown.
  const size_t processors = std::max(1u, std::thread::hardware_concurrency());
  // libFLAC takes about twice as long as the engine and the resampler: three or four encoders
  // keep up with a render (4 min at 44.1 kHz: 0.14 s with 3, 4 or 8), and more only crowd a
  // batch, which already runs a render per processor.
  st->maxThreads = settings.threads ? settings.threads : std::min<size_t>(processors, 4);
  // Two more than the encoders, so that segments can wait to be written or picked up while every
  // worker is busy.
  st->maxPending = st->maxThreads + 2;
  st->hashing = settings.md5 && st->sink.rewrite;
  if (st->hashing) st->hasher = std::thread([st] { st->Hash(); });

  // The marker, then a STREAMINFO block with its unknown fields at 0. A sink that can't rewrite
  // keeps this one, and decoders accept zeros there.
  std::vector<uint8_t> head = {'f', 'L', 'a', 'C', 0x00, 0, 0, kStreamInfoSize};
  const auto info = st->StreamInfo(false, nullptr);
  head.insert(head.end(), info.begin(), info.end());
  const std::string vendor = flac->vendor;
  const std::string software = std::string("software=") + settings.software;
  // Vendor string, number of entries, then the single entry, with a length before each string.
  std::string comment;
  PutLittle32(static_cast<uint32_t>(vendor.size()), &comment);
  comment += vendor;
  PutLittle32(1, &comment);
  PutLittle32(static_cast<uint32_t>(software.size()), &comment);
  comment += software;
  head.push_back(0x84);  // the last metadata block, a VORBIS_COMMENT
  uint8_t size[3];
  PutBigEndian(comment.size(), 3, size);
  head.insert(head.end(), size, size + 3);
  head.insert(head.end(), comment.begin(), comment.end());
  if (!st->sink.write(head.data(), head.size(), error)) {
    Abandon();
    return false;
  }
  return true;
}

bool FlacStream::Append(const int32_t* samples, size_t frames, std::string* error) {
  FlacStreamState* st = state_;
  if (!st) {
    *error = "the FLAC stream is not open";
    return false;
  }
  while (frames > 0) {
    if (!st->filling) {
      st->filling = std::make_shared<Segment>();
      {
        std::lock_guard<std::mutex> lock(st->m);
        if (!st->spareSamples.empty()) {
          st->filling->samples = std::move(st->spareSamples.back());
          st->spareSamples.pop_back();
        }
      }
      st->filling->samples.reserve(kChannels * st->segmentFrames);
    }
    std::vector<int32_t>& into = st->filling->samples;
    // A call may span segments: with room for 131,072 frames and 131,000 held, 200 new frames put
    // 72 in this segment and 128 in the next.
    const size_t take = std::min(frames, st->segmentFrames - into.size() / kChannels);
    into.insert(into.end(), samples, samples + kChannels * take);
    samples += kChannels * take;
    frames -= take;
    st->totalFrames += take;
    // Submit takes `filling` away, so the next round starts a new segment. It can also block here
    // until the encoders catch up.
    if (into.size() == kChannels * st->segmentFrames && !st->Submit(error)) return false;
  }
  return true;
}

bool FlacStream::Finish(std::string* error) {
  FlacStreamState* st = state_;
  if (!st) {
    *error = "the FLAC stream is not open";
    return false;
  }
  // The last segment may be short. On failure the state stays, and Abandon or the destructor
  // cleans it up.
  if (st->filling && !st->filling->samples.empty() && !st->Submit(error)) return false;
  {
    std::unique_lock<std::mutex> lock(st->m);
    if (!st->Drain(lock, true, error)) return false;
  }
  // Joining the hasher hands `md5` over to this thread, which may then call Final.
  st->Stop();
  bool ok = true;
  if (st->sink.rewrite) {
    const auto sum = st->md5.Final();
    // Without hashing the sum would be that of no data, so null is passed and the field stays 0,
    // meaning no sum.
    const auto info = st->StreamInfo(true, st->hashing ? sum.data() : nullptr);
    ok = st->sink.rewrite(kStreamInfoOffset, info.data(), info.size(), error);
  }
  delete st;
  state_ = nullptr;
  return ok;
}

void FlacStream::Abandon() {
  if (!state_) return;
  // The threads use the state, so they must be joined before it is deleted. Bytes already given to
  // the sink are left to its owner.
  state_->Stop();
  delete state_;
  state_ = nullptr;
}
