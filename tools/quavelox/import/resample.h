// Sample-rate conversion of one mono sound with libsoxr.
#pragma once

#include <string>
#include <vector>

// Resamples `in` by `ratio` (output samples per input sample, 1/64..64) at high quality, with
// linear phase: output sample j stands at input time j / ratio. False with a reason on failure.
bool Resample(const std::vector<float>& in, double ratio, std::vector<float>* out,
              std::string* error);
