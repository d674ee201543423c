// Whole copies of the voice pool (every record and memo, padding included), so
// tests and benchmarks can replay a render from the same start and compare states bytewise.
#pragma once

#include <cstddef>
#include <cstring>

#include "engine/exported_engine.h"
#include "synth/voice_pool.h"

inline void SaveVoicePool(VoicePool* copy) {
  std::memcpy(copy, &ExportedVoices(), sizeof ExportedVoices());
}
inline void RestoreVoicePool(const VoicePool& copy) {
  std::memcpy(&ExportedVoices(), &copy, sizeof ExportedVoices());
}
// The voices' state: everything but the envelope's memo of its last conversion, which only
// saves work.
inline bool SameVoicePool(const VoicePool& a, const VoicePool& b) {
  for (int i = 0; i < kVoiceCount; ++i) {
    if (std::memcmp(&a.voices[i], &b.voices[i], offsetof(Voice, levelMemo)) != 0) return false;
  }
  return true;
}
