// Measurements of rendered notes: loudness, the strongest partial and the fundamental.
#pragma once

#include <vector>

// RMS level in dB relative to full scale (samples scaled to ±1).
double RmsDb(const std::vector<double>& x);
// Frequency of the strongest spectral peak between 30 Hz and 8 kHz.
double StrongestPartial(const std::vector<double>& x, double rate);
// Fundamental frequency between 30 Hz and 2 kHz, from a quarter of the way into the note: the
// period by YIN, refined to the spectral peak of that partial. 0 when the note is too short.
double Fundamental(const std::vector<double>& x, double rate);
// Cents from `hz` to the nearest octave of `reference`, -600..600.
double CentsFromAnOctaveOf(double hz, double reference);
