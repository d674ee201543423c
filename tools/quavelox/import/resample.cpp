/*
 * Checks the ratio, settles the cases that need no filtering, and otherwise runs libsoxr's
 * one-shot conversion into a buffer that is then trimmed to what it produced.
 */
#include "import/resample.h"

#include <soxr.h>

#include <cmath>

bool Resample(const std::vector<float>& in, double ratio, std::vector<float>* out,
              std::string* error) {
  // Clearing first means `in` and `*out` must be different vectors.
  out->clear();
  // Written as a negated range so that a NaN ratio is refused too.
  if (!(ratio >= 1.0 / 64 && ratio <= 64)) {
    *error = "resampling ratio out of range";
    return false;
  }
  if (in.empty()) return true;
  if (ratio == 1.0) {
    *out = in;
    return true;
  }
  const size_t expected = static_cast<size_t>(std::ceil(static_cast<double>(in.size()) * ratio));
  // Two spare samples leave room for rounding: 1000 samples at 0.5 get 502 places, and `done` sets
  // the final size.
  out->resize(expected + 2);
  const soxr_io_spec_t io = soxr_io_spec(SOXR_FLOAT32_I, SOXR_FLOAT32_I);
  const soxr_quality_spec_t quality = soxr_quality_spec(SOXR_HQ, SOXR_LINEAR_PHASE);
  const soxr_runtime_spec_t runtime = soxr_runtime_spec(1);
  size_t done = 0;
  // The rates only matter as a ratio; 1 Hz in keeps them exact.
  soxr_error_t e = soxr_oneshot(1.0, ratio, 1, in.data(), in.size(), nullptr, out->data(),
                                out->size(), &done, &io, &quality, &runtime);
  if (e) {
    *error = std::string("resampling failed: ") + e;
    out->clear();
    return false;
  }
  out->resize(done);
  return true;
}
