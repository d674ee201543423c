// The voice pool and its find, allocate, release and reset operations.
#include "synth/voice_pool.h"

#include <algorithm>
#include <bit>
#include <cmath>

#include "synth/channel_state.h"
#include "units.h"

namespace {
constexpr uint8_t kReleasePriorityDrop = 10;
// Decibel value given to levels at or below zero, which the attack never holds for long.
constexpr double kSilentDb = -100.0;

// The attack works on the linear level alone; the release needs its decibel value.
float AttackLevelDb(int16_t level) {
  if (level <= 0) return static_cast<float>(kSilentDb);
  return static_cast<float>(20.0 * std::log10(static_cast<double>(level) / kEnvelopeUnityLevel));
}
}  // namespace

// Both scans run over the whole pool without branches: which voices match, are free or rank
// lowest changes from note to note, and mispredicted early exits cost more than the scan.
static_assert(kVoiceCount <= 32, "a voice mask holds every voice");

uint8_t FindVoice(const VoicePool& pool, uint8_t channel, uint8_t key) {
  uint32_t matches = 0;
  for (int i = 0; i < kVoiceCount; ++i) {
    const Voice& v = pool.voices[i];
    const bool match = (v.state != kVoiceFree) & (v.state != kVoiceReleased) &
                       (v.channel == channel) & (v.key == key);
    matches |= uint32_t{match} << i;
  }
  return matches != 0 ? static_cast<uint8_t>(std::countr_zero(matches)) : kNoVoice;
}

void ReleaseVoice(Voice& v) {
  // A release during the attack falls from where the attack stands, not from whatever
  // decibel value the slot's previous note left behind.
  if (v.envStage == kStageAttack) v.envDb = AttackLevelDb(v.envLevel);
  v.state = kVoiceReleased;
  v.envStage = kStageRelease;
  v.priority = static_cast<uint8_t>(v.priority - kReleasePriorityDrop);
  v.envTicks = kOpenEndedStageTicks;
  v.envStep = v.releaseStep;
}

uint8_t AllocateVoice(VoicePool& pool, uint8_t channel, uint8_t key) {
  if (channel != kDrumChannel) {
    uint8_t old = FindVoice(pool, channel, key);
    if (old != kNoVoice) ReleaseVoice(pool.voices[old]);
  }
  // The lowest priority, the lowest number among equals: the least of priority * 32 + number.
  uint32_t freeVoices = 0, lowest = UINT32_MAX;
  for (int i = 0; i < kVoiceCount; ++i) {
    const Voice& v = pool.voices[i];
    freeVoices |= uint32_t{v.state == kVoiceFree} << i;
    lowest = std::min(lowest, uint32_t{v.priority} * kVoiceCount + static_cast<uint32_t>(i));
  }
  if (freeVoices != 0) return static_cast<uint8_t>(std::countr_zero(freeVoices));
  const auto chosen = static_cast<uint8_t>(lowest % kVoiceCount);
  // Take-over: the stolen note stops at once; note start overwrites the slot.
  pool.voices[chosen].state = kVoiceFree;
  pool.voices[chosen].channel = channel;
  return chosen;
}

void ResetVoices(VoicePool& pool) {
  for (Voice& v : pool.voices) {
    v.state = kVoiceFree;
    v.envStage = kStageNone;
    v.channel = v.key = v.velocity = 0;
    v.attackTicks = v.decayTicks = 0;
    v.attackStep = v.decayStep = v.releaseStep = 0.0f;
    v.position = v.loopEnd = v.loopLength = 0;
    v.envLevel = v.envTicks = 0;
    v.gainLeft = v.gainRight = 0;
    v.envStep = 0.0f;
    v.active = 0;
    v.step = 0;
    v.lfoCounter = 0;
  }
}
