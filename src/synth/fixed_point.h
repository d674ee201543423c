// Fixed-point units of the synthesis core.
#pragma once

#include <cstdint>

// Sample positions carry a 10-bit fraction: index = position >> 10.
constexpr int kPositionFractionBits = 10;
constexpr uint64_t kPositionFractionMask = (1u << kPositionFractionBits) - 1;
// A pitch step of 1024 reads one source sample per output frame.
constexpr uint16_t kUnityStep = 1u << kPositionFractionBits;

constexpr uint64_t SampleIndex(uint64_t position) {
  return position >> kPositionFractionBits;
}
constexpr int32_t Fraction(uint64_t position) {
  return static_cast<int32_t>(position & kPositionFractionMask);
}
constexpr uint64_t PositionOfSample(uint64_t sampleIndex) {
  return sampleIndex << kPositionFractionBits;
}

// Envelope level of the 0 dB point; the renderer scales gains by level >> 15.
constexpr int16_t kEnvelopeUnityLevel = 16384;
constexpr int kEnvelopeLevelShift = 15;
// Below this level the envelope ends the voice (about -64.3 dB).
constexpr int16_t kEnvelopeFloorLevel = 10;
// One envelope and modulation tick per this many output frames of a render call.
constexpr int kEnvelopeTickFrames = 32;
// envTicks of a stage that lasts until something else ends it.
constexpr int16_t kOpenEndedStageTicks = 32767;
