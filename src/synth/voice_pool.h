// The pool of 32 voices: the Voice record, and finding, allocating, releasing, ending and
// resetting voices.
//
// A pool belongs to one engine's Synth (synth/synth_state.h) and is touched only under that
// engine's mutex (the message path and the tick), so the tick never sees a half-written voice.
#pragma once

#include <cstdint>

constexpr int kVoiceCount = 32;
constexpr uint8_t kNoVoice = 255;

enum VoiceState : uint8_t {
  kVoiceFree = 0,
  kVoiceSounding = 0x90,
  kVoiceHeld = 0x40,
  kVoiceReleased = 0x80,
};

enum EnvelopeStage : uint8_t {
  kStageNone = 0,
  kStageAttack = 1,
  kStageDecay = 2,
  kStageSustain = 3,
  kStageRelease = 4,
};

// Priority of a new note; lower is more expendable.
constexpr uint8_t kStartPriority = 254;

// The envelope's last decibel conversion of a voice: a sustaining voice asks for the same level
// every tick, and the curve is a pure function of its input.
struct LevelMemo {
  double db;
  int16_t level;
  bool valid;
};

struct Voice {
  uint8_t channel;
  uint8_t key;
  uint8_t velocity;
  uint8_t state;      // VoiceState
  uint16_t baseStep;  // pitch step without bend and modulation, 1024 = one sample per frame
  // Positions are 1/1024 sample, 64 bits wide so every sample of a large bank is reachable.
  uint64_t position;
  uint8_t looped;       // non-zero: looped, enveloped, maybe modulated; 0: one-shot
  uint64_t loopEnd;     // position of the last sample of the loop or of the one-shot sound
  uint64_t loopLength;  // loop length in 1/1024 sample
  int16_t envLevel;     // 16384 = 0 dB
  int16_t envTicks;     // ticks left in the current stage
  uint8_t gainLeft;
  uint8_t gainRight;
  float envStep;  // per tick: level units in attack, dB in decay and release
  float envDb;    // level in dB relative to 16384, for every stage but attack
  int32_t attackTicks;
  int32_t decayTicks;
  float attackStep;
  float decayStep;
  float releaseStep;
  uint8_t envStage;  // EnvelopeStage
  uint8_t priority;  // modulo 256
  int16_t lfoDelay;
  uint8_t lfoFlags;  // bit 0 amplitude, bit 1 pitch
  int16_t lfoPitchStep;
  int8_t lfoDepthStep;
  int16_t lfoPeriod;  // half period in ticks
  int16_t lfoInterval;
  uint8_t lfoPercent;
  // What the renderer and the oscillator keep beside the note's own fields.
  int32_t active;        // non-zero while the voice is rendered
  uint16_t step;         // step the renderer uses: baseStep, bent, modulated
  int32_t lfoCounter;    // modulation ticks since note start
  uint8_t lfoFirstHalf;  // 1 until the first modulation reversal
  LevelMemo levelMemo;   // last: only saves work, so state comparisons stop before it
};

constexpr uint8_t kLfoAmplitude = 0x01;
constexpr uint8_t kLfoPitch = 0x02;

// The voices, indexed by the voice number 0-31.
struct VoicePool {
  Voice voices[kVoiceCount];
};

// The lowest-numbered Sounding or Held voice of channel and key, or kNoVoice.
uint8_t FindVoice(const VoicePool& pool, uint8_t channel, uint8_t key);
// Releases a still-playing voice of the same melodic key, then returns the first free voice,
// or takes over the one of lowest priority (lowest number among equals). Never fails.
uint8_t AllocateVoice(VoicePool& pool, uint8_t channel, uint8_t key);
// Puts the voice into its release stage.
void ReleaseVoice(Voice& v);
// Frees the voice and stops rendering it: the end of a note's last stage or of its sound.
inline void EndVoice(Voice& v) {
  v.state = kVoiceFree;
  v.active = 0;
}
// Frees every voice and clears the fields note start relies on (the Synth's reset also forgets
// the renderer's loop tiles: synth/synth_state.h).
void ResetVoices(VoicePool& pool);
