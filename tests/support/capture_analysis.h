// Measures a capture of a sound server's monitor: the left channel of a 16-bit stereo WAV file,
// loudness, the strongest frequency, and the stretches where something sounds.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

constexpr int kCaptureRate = 22050;

// The left channel of a 16-bit stereo WAV file; a header whose sizes were never filled in (the
// recorder was interrupted) counts as running to the end of the file. Empty when unreadable.
std::vector<int16_t> ReadLeftChannel(const std::string& path);

double Rms(const std::vector<int16_t>& s, size_t from, size_t count);

// The strongest frequency in 100..2000 Hz, to 0.25 Hz (Goertzel over each candidate).
double StrongestFrequency(const std::vector<int16_t>& s, size_t from, size_t count);

struct Stretch {
  size_t from, count;
};

// Runs of 50 ms windows louder than `threshold`. A loaded machine may drop a few windows of
// sound (a late callback), which is none of the silences a test looks for: runs apart by at
// most three quiet windows count as one.
std::vector<Stretch> SoundingStretches(const std::vector<int16_t>& s, double threshold);
