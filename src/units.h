// The units and block geometry shared by every layer of the engine, by the tool and by the
// tests: the output rate, the output ring and the MixBuffer, sample positions and pitch steps,
// envelope levels and ticks, and the echo line. Nothing here depends on anything else.
#pragma once

#include <cstdint>

// Output: 22,050 stereo frames a second of signed 16-bit samples.
constexpr uint32_t kOutputRate = 22050;
constexpr uint32_t kOutputChannels = 2;
constexpr uint32_t kOutputFrameBytes = kOutputChannels * 2;

// The looping output ring: 200 ms, samples interleaved left then right; positions in it are
// sample indexes 0..kRingSamples - 1.
constexpr uint32_t kRingBytes = 17640;
constexpr uint32_t kRingSamples = kRingBytes / 2;   // 8820
constexpr uint32_t kRingFrames = kRingSamples / 2;  // 4410
constexpr uint32_t kWaveHeadBytes = 32;             // the block holding the ring's wave header

// The MixBuffer: 32-bit accumulators for half a lap of the ring, left then right. A tick never
// renders more frames than it holds.
constexpr uint32_t kMixBufferFrames = kRingFrames / 2;  // 2205, 100 ms
constexpr uint32_t kMixBufferEntries = 2 * kMixBufferFrames;
constexpr uint32_t kMixBufferBytes = kMixBufferEntries * 4;

// The echo line's two histories of the interleaved output stream.
constexpr uint32_t kEchoSamples = 2000;
constexpr uint32_t kEchoHistoryBytes = kEchoSamples * 2;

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
constexpr uint32_t kEnvelopeTickFrames = 32;
constexpr double kEnvelopeTicksPerSecond = static_cast<double>(kOutputRate) / kEnvelopeTickFrames;
// envTicks is 16 bits: no stage lasts longer than this many ticks.
constexpr int16_t kMaxStageTicks = 32767;
// envTicks of a stage that lasts until something else ends it.
constexpr int16_t kOpenEndedStageTicks = kMaxStageTicks;
