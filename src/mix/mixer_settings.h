// The five mixer settings, the conversions behind their setters and getters, and the settings
// file they are recorded in.
#pragma once

#include <atomic>
#include <cstdint>

constexpr uint16_t kMaxReverbDelay = 2000;  // samples of the interleaved stream

// Atomics: the host's setters store them while the tick reads them. All zero until
// ResetSettings, so that a statically allocated engine needs no initialised data.
struct EngineSettings {
  std::atomic<float> masterVolume{0.0f};  // 0.0-1.0
  std::atomic<float> reverbGain{0.0f};    // 0.0-1.0; 0.0 bypasses the echo
  std::atomic<uint16_t> reverbDelay{0};   // 0-kMaxReverbDelay
  std::atomic<int32_t> volumeMute{0};     // non-zero: no voice is rendered
  std::atomic<int32_t> reverbMute{0};     // exactly 1 bypasses the echo
};

// Each engine has one (engine/engine.h); the exported engine's lives as long as the library, and
// no lifecycle call resets it.

inline constexpr char kSettingsFileName[] = "quavsyn.ini";

// The start values: volume 1.0, everything else 0.
void ResetSettings(EngineSettings& settings);

// 0.0-1.0; above 1.0 gives 1.0, below 0.0 or not a number gives 0.0.
float ClampUnitLevel(float level);
// The recorded percentage of a stored level: level x 100 in double precision, truncated.
int32_t PercentOfLevel(float level);
// Echo delay in samples for a non-negative time: ms x 22.05 truncated, at most 2000.
uint16_t ReverbDelayFromMilliseconds(int16_t milliseconds);
// The stored delay back in milliseconds: delay x (1 / 22.05) truncated, 0..90.
int32_t MillisecondsFromReverbDelay(uint16_t delay);

// The setters' store step alone: the fields change exactly as through SetVolume, MuteVolume,
// SetReverbGain, SetReverbTime and MuteReverb, and no settings file is written. Each returns
// what its setter records (SetReverbTime records nothing for a negative time).
float StoreVolume(EngineSettings& settings, float volume);
void StoreVolumeMute(EngineSettings& settings, int32_t flag);
float StoreReverbGain(EngineSettings& settings, float gain);
int16_t StoreReverbTime(EngineSettings& settings, int32_t milliseconds);
void StoreReverbMute(EngineSettings& settings, int32_t flag);

// Records one setting, "%d" formatted, under [section] key in the settings file, on the
// caller's thread; a failed write is ignored (the field already holds its new value).
void RecordSetting(const char* section, const char* key, int32_t value);
