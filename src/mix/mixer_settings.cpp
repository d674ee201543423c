// The mixer settings: their conversions, the store steps and the record in the settings file.
// Nothing here takes the engine mutex, so a settings-file write can't stall the tick.
#include "mix/mixer_settings.h"

#include <algorithm>
#include <cstdio>

#include "platform/profile.h"
#include "units.h"

EngineSettings engineSettings;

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

// The store steps return what the setters record.
float StoreVolume(float volume) {
  const float stored = ClampUnitLevel(volume);
  engineSettings.masterVolume.store(stored);
  return stored;
}

void StoreVolumeMute(int32_t flag) {
  engineSettings.volumeMute.store(flag);
}

float StoreReverbGain(float gain) {
  const float stored = ClampUnitLevel(gain);
  engineSettings.reverbGain.store(stored);
  return stored;
}

int16_t StoreReverbTime(int32_t milliseconds) {
  // Hosts pass a 16-bit time in a 32-bit slot: only the low half counts, read as signed.
  const int16_t time = static_cast<int16_t>(static_cast<uint16_t>(milliseconds & 0xFFFF));
  engineSettings.reverbDelay.store(ReverbDelayFromMilliseconds(time));
  return time;
}

void StoreReverbMute(int32_t flag) {
  engineSettings.reverbMute.store(flag);
}
