// Capture measurements for the sound-server tests.
#include "support/capture_analysis.h"

#include <algorithm>
#include <cmath>
#include <fstream>
#include <iterator>

// Walks the file chunk by chunk until it meets "data". A file that can't be opened gives no bytes,
// so the loop never starts and the result is empty.
std::vector<int16_t> ReadLeftChannel(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)),
                             std::istreambuf_iterator<char>());
  std::vector<int16_t> left;
  // Skips the RIFF tag, the file size and the WAVE tag, 4 bytes each.
  size_t at = 12;
  while (at + 8 <= bytes.size()) {
    uint32_t size = bytes[at + 4] | bytes[at + 5] << 8 | bytes[at + 6] << 16 |
                    static_cast<uint32_t>(bytes[at + 7]) << 24;
    if (std::string(bytes.begin() + at, bytes.begin() + at + 4) == "data") {
      size_t end = std::min<size_t>(bytes.size(), at + 8 + static_cast<size_t>(size));
      if (end < at + 8) end = bytes.size();  // a size that wrapped past the end
      // Each frame is 4 bytes, left sample first; an incomplete last frame is dropped.
      for (size_t i = at + 8; i + 4 <= end; i += 4) {
        left.push_back(static_cast<int16_t>(bytes[i] | bytes[i + 1] << 8));
      }
      break;
    }
    // RIFF chunks are padded to an even length: a size of 5 takes 8 + 5 + 1 bytes.
    at += 8 + size + (size & 1);
  }
  return left;
}

double Rms(const std::vector<int16_t>& s, size_t from, size_t count) {
  if (count == 0) return 0;
  double sum = 0;
  for (size_t i = from; i < from + count; ++i)
    sum += double(s[i]) * s[i];
  return std::sqrt(sum / count);
}

double StrongestFrequency(const std::vector<int16_t>& s, size_t from, size_t count) {
  const double pi = std::acos(-1.0);
  // Starting below zero lets the first candidate win even on silence, which therefore gives 100
  // Hz.
  double best = 0, bestPower = -1;
  for (double f = 100; f <= 2000; f += 0.25) {
    double w = 2 * pi * f / kCaptureRate, c = 2 * std::cos(w), s1 = 0, s2 = 0;
    for (size_t i = from; i < from + count; ++i) {
      double s0 = s[i] + c * s1 - s2;
      s2 = s1;
      s1 = s0;
    }
    double power = s1 * s1 + s2 * s2 - c * s1 * s2;
    if (power > bestPower) bestPower = power, best = f;
  }
  return best;
}

std::vector<Stretch> SoundingStretches(const std::vector<int16_t>& s, double threshold) {
  // 22050 / 20 truncates to 1102 samples; a partial window at the end is not measured.
  constexpr size_t kWindow = kCaptureRate / 20;
  constexpr size_t kDropoutWindows = 3;
  std::vector<Stretch> runs;
  for (size_t at = 0; at + kWindow <= s.size(); at += kWindow) {
    if (Rms(s, at, kWindow) <= threshold) continue;
    // After a run's end, three quiet windows put the next loud one exactly at the limit, so it
    // joins; a fourth starts a new stretch. Joining counts the quiet windows in.
    if (!runs.empty() && at <= runs.back().from + runs.back().count + kDropoutWindows * kWindow) {
      runs.back().count = at + kWindow - runs.back().from;
    } else {
      runs.push_back({at, kWindow});
    }
  }
  return runs;
}
