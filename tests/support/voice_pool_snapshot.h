// Whole copies of the voice pool (every record, side array and memo, padding included), so
// tests and benchmarks can replay a render from the same start and compare states bytewise.
#pragma once

#include <cstddef>
#include <cstring>

#include "synth/voice_pool.h"

inline void SaveVoicePool(VoicePool* copy) {
  std::memcpy(copy, &voicePool, sizeof voicePool);
}
inline void RestoreVoicePool(const VoicePool& copy) {
  std::memcpy(&voicePool, &copy, sizeof voicePool);
}
// The voices' state: everything but the envelope's memo of its last conversion, which only
// saves work.
inline bool SameVoicePool(const VoicePool& a, const VoicePool& b) {
  return std::memcmp(&a, &b, offsetof(VoicePool, levelMemo)) == 0;
}
