#include "platform/posix/rate_converter.h"

#include <soxr.h>

#include <algorithm>
#include <cstring>

namespace {

// Input frames handed to soxr at a time: a few milliseconds, so each pull is one short copy.
constexpr size_t kPullFrames = 256;
// Seconds of output on silence that bring soxr's internal buffers to their steady size: its
// queues grow for a fraction of a second before they settle.
constexpr double kWarmUpSeconds = 2.0;

size_t PullSilence(void* user, const int16_t** frames, size_t wanted) {
  *frames = static_cast<const int16_t*>(user);
  return std::min(wanted, kPullFrames);
}

}  // namespace

RateConverter::~RateConverter() {
  Stop();
}

bool RateConverter::Start(uint32_t inRate, uint32_t outRate, unsigned channels,
                          size_t framesPerCall) {
  Stop();
  channels_ = channels;
  // The engine's output has nothing above 11 kHz worth keeping phase-exact: medium quality,
  // minimum phase, keeps the converter's delay and cost small.
  soxr_io_spec_t io = soxr_io_spec(SOXR_INT16_I, SOXR_INT16_I);
  io.flags |= SOXR_NO_DITHER;  // silence stays digital silence
  const soxr_quality_spec_t quality = soxr_quality_spec(SOXR_MQ, SOXR_MINIMUM_PHASE);
  const soxr_runtime_spec_t runtime = soxr_runtime_spec(1);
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
  for (size_t i = 0; i < calls; ++i)
    Render(scratch.data(), framesPerCall, PullSilence, silence_.data());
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
