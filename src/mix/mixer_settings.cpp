// The mixer settings: their conversions, the store steps and the record in the settings file.
// Nothing here takes the engine mutex, so a settings-file write can't stall the tick.
#include "mix/mixer_settings.h"

#include <algorithm>
#include <cstdio>

#include "platform/profile.h"
#include "units.h"

namespace {
constexpr double kFramesPerMillisecond = kOutputRate / 1000.0;
}  // namespace

void RecordSetting(const char* section, const char* key, int32_t value) {
  char text[16];
  std::snprintf(text, sizeof text, "%d", static_cast<int>(value));
  WriteProfileString(section, key, text, kSettingsFileName);
}

float ClampUnitLevel(float level) {
  if (level > 1.0f) return 1.0f;
  if (!(level >= 0.0f)) return 0.0f;  // also catches NaN
  return level;
}

int32_t PercentOfLevel(float level) {
  return static_cast<int32_t>(static_cast<double>(level) * 100.0);
}

uint16_t ReverbDelayFromMilliseconds(int16_t milliseconds) {
  if (milliseconds < 0) return 0;
  const int32_t samples = static_cast<int32_t>(milliseconds * kFramesPerMillisecond);
  return static_cast<uint16_t>(std::min<int32_t>(samples, kMaxReverbDelay));
}

int32_t MillisecondsFromReverbDelay(uint16_t delay) {
  return static_cast<int32_t>(delay * (1.0 / kFramesPerMillisecond));
}

void ResetSettings(EngineSettings& settings) {
  settings.masterVolume.store(1.0f);
  settings.reverbGain.store(0.0f);
  settings.reverbDelay.store(0);
  settings.volumeMute.store(0);
  settings.reverbMute.store(0);
}

// The store steps return what the setters record.
float StoreVolume(EngineSettings& settings, float volume) {
  const float stored = ClampUnitLevel(volume);
  settings.masterVolume.store(stored);
  return stored;
}

void StoreVolumeMute(EngineSettings& settings, int32_t flag) {
  settings.volumeMute.store(flag);
}

float StoreReverbGain(EngineSettings& settings, float gain) {
  const float stored = ClampUnitLevel(gain);
  settings.reverbGain.store(stored);
  return stored;
}

int16_t StoreReverbTime(EngineSettings& settings, int32_t milliseconds) {
  // Hosts pass a 16-bit time in a 32-bit slot: only the low half counts, read as signed.
  const int16_t time = static_cast<int16_t>(static_cast<uint16_t>(milliseconds & 0xFFFF));
  settings.reverbDelay.store(ReverbDelayFromMilliseconds(time));
  return time;
}

void StoreReverbMute(EngineSettings& settings, int32_t flag) {
  settings.reverbMute.store(flag);
}
