// How hard the importer squeezes a font's sounds into the sample memory: the exact conversions
// tried first, and the ladder of degradations, mildest first, for a font they all overflow.
#pragma once

#include <limits>

constexpr double kNoLimit = std::numeric_limits<double>::infinity();

struct FitGrade {
  // Sounds played below their root are stored at up to `rateCap` times the plain conversion's
  // rate, so they keep the source's upper band.
  double rateCap = 64;
  // Fitting grades instead store a sound no higher than its lowest played pitch needs for the
  // output band, and at most `rateFactor` times the plain rate.
  bool rateToNeed = false;
  double rateFactor = 1;
  // One-shots end where their envelope has certainly silenced the voice.
  bool cutSilentTails = false;
  // A melodic program keeps at most this many sounds (0: all), spread over its keys.
  int maxSounds = 0;
  // Seconds of the recording: a later loop start or a longer loop is replaced by a crossfaded
  // loop within the limits; a longer one-shot is cut and faded out.
  double maxLoopStartSeconds = kNoLimit, maxLoopSeconds = kNoLimit, maxOneShotSeconds = kNoLimit;
};

// The exact conversions, tried in order until one fits: they differ only in how far above the
// plain rate sounds played below their root are stored.
inline constexpr FitGrade kExactGrades[] = {
    {.rateCap = 64}, {.rateCap = 1.5}, {.rateCap = 1.25}, {.rateCap = 1}};

// A fitting grade: rates lowered as far as the lowest note needs (and to at most `rateFactor`
// of the plain rate), silent tails cut, at most `maxSounds` a program (0: all), and the
// recording's length limits in seconds.
constexpr FitGrade Fitting(double rateFactor, int maxSounds, double maxLoopStartSeconds,
                           double maxLoopSeconds, double maxOneShotSeconds) {
  return {.rateCap = 1,
          .rateToNeed = true,
          .rateFactor = rateFactor,
          .cutSilentTails = true,
          .maxSounds = maxSounds,
          .maxLoopStartSeconds = maxLoopStartSeconds,
          .maxLoopSeconds = maxLoopSeconds,
          .maxOneShotSeconds = maxOneShotSeconds};
}

// The fitting ladder: a program or drum key that needs more than its share of the memory takes
// the first grade that fits it. The first is the last exact conversion; then what no one hears
// (rates above what the lowest played pitch needs, tails after the voice has ended); then what
// few notes reach (the recording after a few seconds, long loops); then extra samples of a
// multi-sampled program and the top of the band, alternating with shorter lengths. The last
// grade is the floor: a font that overflows there doesn't fit.
inline constexpr FitGrade kFitLadder[] = {
    //      rate  sounds  loop start  loop  one-shot
    {.rateCap = 1},
    Fitting(1.00, 0, kNoLimit, kNoLimit, kNoLimit),
    Fitting(1.00, 0, 4.00, 2.00, 4.0),
    Fitting(1.00, 0, 2.00, 1.00, 3.0),
    Fitting(1.00, 12, 2.00, 1.00, 3.0),
    Fitting(0.75, 12, 2.00, 1.00, 3.0),
    Fitting(0.75, 12, 1.00, 0.50, 2.0),
    Fitting(0.75, 8, 1.00, 0.50, 2.0),
    Fitting(0.75, 8, 0.50, 0.25, 1.5),
    Fitting(0.75, 6, 0.50, 0.25, 1.5),
    Fitting(0.50, 6, 0.50, 0.25, 1.5),
    Fitting(0.50, 4, 0.50, 0.25, 1.5),
    Fitting(0.50, 4, 0.25, 0.15, 1.0),
    Fitting(0.50, 3, 0.25, 0.15, 1.0),
};
