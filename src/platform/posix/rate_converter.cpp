#include "platform/posix/rate_converter.h"

#include <soxr.h>

#include <algorithm>
#include <cstring>

namespace {

// Input frames handed to soxr at a time: one engine block. soxr pulls whole pieces, so a larger
// piece is input taken ahead of the output, which is delay (256 frames cost 3 ms at 256-frame
// periods).
constexpr size_t kPullFrames = 32;
// Seconds of output on silence that bring soxr's internal buffers to their steady size: its
// queues grow for a fraction of a second before they settle.
constexpr double kWarmUpSeconds = 4.0;
// soxr's DFT stages work in blocks of this many samples (log 2); each block is input taken ahead.
constexpr unsigned kLog2DftSize = 7;

// Silence in pieces of every length up to kPullFrames, as a pull cut short by a message hands
// it over: soxr's queues meet each length while warming up.
struct Silence {
  const int16_t* frames;
  size_t piece;
};

size_t PullSilence(void* user, const int16_t** frames, size_t wanted) {
  Silence& s = *static_cast<Silence*>(user);
  s.piece = s.piece % kPullFrames + 1;
  *frames = s.frames;
  return std::min(wanted, s.piece);
}

}  // namespace

RateConverter::~RateConverter() {
  Stop();
}

bool RateConverter::Start(uint32_t inRate, uint32_t outRate, unsigned channels,
                          size_t framesPerCall, Purpose purpose) {
  Stop();
  channels_ = channels;
  soxr_io_spec_t io = soxr_io_spec(SOXR_INT16_I, SOXR_INT16_I);
  io.flags |= SOXR_NO_DITHER;  // silence stays digital silence
  soxr_runtime_spec_t runtime = soxr_runtime_spec(1);
  // Small DFT blocks: soxr's default ones take more than twice the input ahead of the output.
  runtime.log2_min_dft_size = kLog2DftSize;
  runtime.log2_large_dft_size = kLog2DftSize;
  // The phase is part of the recipe; the flags argument stays 0 (its bits ask for double
  // precision and a variable rate). A device's ring is heard 200 ms after it is written, so it
  // keeps medium quality's treble, at up to 17 ms of delay.
  soxr_quality_spec_t quality = soxr_quality_spec(SOXR_MQ | SOXR_MINIMUM_PHASE, 0);
  if (purpose == Purpose::kLowDelay) {
    // Low quality, linear phase: flat to 8 kHz (-3.5 dB at 9 kHz, where the engine's 22,050 Hz
    // output holds little) and a short filter: a click is out within 2.3 ms at 48,000 Hz and
    // under 8 ms at 44,100 and 96,000 Hz.
    quality = soxr_quality_spec(SOXR_LQ | SOXR_LINEAR_PHASE, 0);
  }
  soxr_error_t error = nullptr;
  soxr_ = soxr_create(inRate, outRate, channels, &error, &io, &quality, &runtime);
  if (error || !soxr_) {
    soxr_ = nullptr;
    return false;
  }
  if (soxr_set_input_fn(soxr_, &RateConverter::Feed, this, kPullFrames) != nullptr) {
    Stop();
    return false;
  }
  silence_.assign(std::max(framesPerCall, kPullFrames) * channels, 0);
  std::vector<int16_t> scratch(framesPerCall * channels);
  const auto calls = static_cast<size_t>(kWarmUpSeconds * outRate / framesPerCall) + 1;
  Silence silence{silence_.data(), 0};
  for (size_t i = 0; i < calls; ++i)
    Render(scratch.data(), framesPerCall, PullSilence, &silence);
  return true;
}

void RateConverter::Stop() {
  if (soxr_) soxr_delete(soxr_);
  soxr_ = nullptr;
}

size_t RateConverter::Feed(void* self, const void** data, size_t wanted) {
  RateConverter& c = *static_cast<RateConverter*>(self);
  const int16_t* frames = nullptr;
  const size_t got = c.pull_(c.user_, &frames, std::min(wanted, kPullFrames));
  *data = frames;
  return got;
}

void RateConverter::Render(int16_t* out, size_t frames, Pull pull, void* user) {
  pull_ = pull;
  user_ = user;
  const size_t done = soxr_ ? soxr_output(soxr_, out, frames) : 0;
  if (done < frames) std::memset(out + done * channels_, 0, (frames - done) * channels_ * 2);
}
