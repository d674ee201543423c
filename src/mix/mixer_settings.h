// Conversions behind the ten mixer setters and getters, and the settings file they record to.
#pragma once

#include <cstdint>

inline constexpr char kSettingsFileName[] = "quavsyn.ini";

// 0.0-1.0; above 1.0 gives 1.0, below 0.0 or not a number gives 0.0.
float ClampUnitLevel(float level);
// The recorded percentage of a stored level: level x 100 in double precision, truncated.
int32_t PercentOfLevel(float level);
// Echo delay in samples for a non-negative time: ms x 22.05 truncated, at most 2000.
uint16_t ReverbDelayFromMilliseconds(int16_t milliseconds);
// The stored delay back in milliseconds: delay x (1 / 22.05) truncated, 0..90.
int32_t MillisecondsFromReverbDelay(uint16_t delay);

// The setters' store step alone: the engine's fields change exactly as through SetVolume,
// MuteVolume, SetReverbGain, SetReverbTime and MuteReverb, and no settings file is written.
// For a host inside the process that sets up a render of its own (the tool's offline render).
float StoreVolume(float volume);
void StoreVolumeMute(int32_t flag);
float StoreReverbGain(float gain);
int16_t StoreReverbTime(int32_t milliseconds);
void StoreReverbMute(int32_t flag);
