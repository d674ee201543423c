/*
 * Measures level and pitch from plain sample vectors and keeps no state between calls. Both pitch
 * functions take a windowed spectrum, pick the strongest bin in a range and place the peak between
 * bins with a parabola. The fundamental is first estimated from the waveform's period, which then
 * limits the spectral search to a narrow band, so a louder overtone can't be chosen. The spectrum
 * is computed afresh on each call.
 */
#include "tool/import/import_audio_measure.h"

#include <algorithm>
#include <cmath>
#include <complex>

namespace {

// Fft needs a power of two. At 44,100 Hz these 131,072 points make bins of about 0.34 Hz, and
// samples beyond them are ignored.
constexpr size_t kFftSize = size_t{1} << 17;

void Fft(std::vector<std::complex<double>>* a) {
  const size_t n = a->size();
  // Puts the elements in bit-reversed order, with j as i's reversal. For n = 8, index 1 swaps with
  // 4, and i < j keeps the pair from being swapped back at i = 4.
  for (size_t i = 1, j = 0; i < n; ++i) {
    size_t bit = n >> 1;
    for (; j & bit; bit >>= 1)
      j ^= bit;
    j ^= bit;
    if (i < j) std::swap((*a)[i], (*a)[j]);
  }
  // Joins transforms of half the length into longer ones, in place, until one spans the whole
  // array.
  for (size_t len = 2; len <= n; len <<= 1) {
    const std::complex<double> w = std::polar(1.0, -2 * M_PI / static_cast<double>(len));
    for (size_t i = 0; i < n; i += len) {
      std::complex<double> wn = 1;
      for (size_t k = 0; k < len / 2; ++k, wn *= w) {
        const std::complex<double> u = (*a)[i + k], v = (*a)[i + k + len / 2] * wn;
        (*a)[i + k] = u + v;
        (*a)[i + k + len / 2] = u - v;
      }
    }
  }
}

// Magnitude spectrum of the Hann-windowed, zero-padded signal.
std::vector<double> Spectrum(const std::vector<double>& x) {
  std::vector<std::complex<double>> a(kFftSize);
  const size_t n = std::min(x.size(), kFftSize);
  for (size_t i = 0; i < n; ++i)
    a[i] = x[i] * (0.5 - 0.5 * std::cos(2 * M_PI * i / (n - 1)));
  Fft(&a);
  // The input is real, so the upper half would mirror this one.
  std::vector<double> m(kFftSize / 2);
  for (size_t k = 0; k < m.size(); ++k)
    m[k] = std::abs(a[k]);
  return m;
}

// The peak bin position, refined by a parabola through the log magnitudes around it.
double Refine(const std::vector<double>& m, size_t k) {
  if (k == 0 || k + 1 >= m.size()) return static_cast<double>(k);
  // The small constant keeps the logarithm of an empty bin finite.
  const double l = std::log(m[k - 1] + 1e-30), c = std::log(m[k] + 1e-30),
               r = std::log(m[k + 1] + 1e-30);
  // Negative at a true peak. With l = 1, c = 3 and r = 2, d is -3 and the peak moves 0.17 of a bin
  // to the right.
  const double d = l - 2 * c + r;
  return static_cast<double>(k) + (d < 0 ? 0.5 * (l - r) / d : 0.0);
}

// Searches from lo up to but not including hi. lo must lie inside m, and a tie keeps the lower
// bin.
size_t PeakIn(const std::vector<double>& m, size_t lo, size_t hi) {
  size_t best = lo;
  for (size_t k = lo; k < hi && k < m.size(); ++k)
    if (m[k] > m[best]) best = k;
  return best;
}

}  // namespace

// Silence and an empty vector both give -200 dB, from the floor of 1e-20.
double RmsDb(const std::vector<double>& x) {
  double sum = 0;
  for (double v : x)
    sum += v * v;
  return 10 * std::log10(std::max(sum / static_cast<double>(std::max<size_t>(x.size(), 1)), 1e-20));
}

double StrongestPartial(const std::vector<double>& x, double rate) {
  const std::vector<double> m = Spectrum(x);
  const double binHz = rate / kFftSize;
  return Refine(m, PeakIn(m, static_cast<size_t>(30 / binHz), static_cast<size_t>(8000 / binHz))) *
         binHz;
}

double Fundamental(const std::vector<double>& x, double rate) {
  // YIN: the first lag at which the cumulative-mean-normalised difference dips below a
  // threshold is the period; taking the first dip avoids the octave below.
  constexpr size_t kWindow = 2048;
  constexpr double kThreshold = 0.15;
  const size_t maxLag = static_cast<size_t>(rate / 30);
  const size_t start =
      std::min(x.size() / 4, x.size() > kWindow + maxLag ? x.size() - kWindow - maxLag : 0);
  if (x.size() < start + kWindow + maxLag + 1) return 0;
  const size_t minLag = static_cast<size_t>(rate / 2000);
  std::vector<double> d(maxLag + 1, 0.0), cmnd(maxLag + 1, 1.0);
  double running = 0;
  for (size_t lag = 1; lag <= maxLag; ++lag) {
    double sum = 0;
    for (size_t j = 0; j < kWindow; ++j) {
      const double diff = x[start + j] - x[start + j + lag];
      sum += diff * diff;
    }
    d[lag] = sum;
    running += sum;
    // Divides by the mean difference so far. Silence gives 1, which is no dip.
    cmnd[lag] = running > 0 ? sum * static_cast<double>(lag) / running : 1.0;
  }
  size_t lag = 0;
  for (size_t t = minLag; t < maxLag; ++t) {
    if (cmnd[t] < kThreshold) {
      // Walks on from the threshold crossing to the bottom of the dip.
      while (t + 1 < maxLag && cmnd[t + 1] < cmnd[t])
        ++t;
      lag = t;
      break;
    }
  }
  // With no dip under the threshold the lowest value serves. The last lag is left out so that lag
  // + 1 exists below.
  if (lag == 0)
    lag =
        static_cast<size_t>(std::min_element(cmnd.begin() + minLag, cmnd.end() - 1) - cmnd.begin());
  double period = static_cast<double>(lag);
  const double a = cmnd[lag - 1], b = cmnd[lag], c = cmnd[lag + 1];
  if (a - 2 * b + c > 0) period += 0.5 * (a - c) / (a - 2 * b + c);
  const double f0 = rate / period;
  // The spectral peak of that partial gives the frequency more finely.
  const std::vector<double> m = Spectrum(x);
  const double binHz = rate / kFftSize;
  // 3% either way is about half a semitone.
  const size_t lo = static_cast<size_t>(f0 * 0.97 / binHz),
               hi = static_cast<size_t>(f0 * 1.03 / binHz) + 1;
  return Refine(m, PeakIn(m, lo, hi)) * binHz;
}

double CentsFromAnOctaveOf(double hz, double reference) {
  // For 1320 Hz against 440 Hz this is 1902 cents. Less the nearest two octaves, the result is
  // -498.
  const double cents = 1200 * std::log2(hz / reference);
  return cents - 1200 * std::round(cents / 1200);
}
