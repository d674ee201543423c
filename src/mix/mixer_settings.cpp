// The ten exported mixer setters and getters. A setter stores its field (the Store functions,
// which in-process hosts may call alone), then records the value in the settings file on the
// caller's thread; it never takes the engine mutex, so the file
// write can't stall the tick.
#include "mix/mixer_settings.h"

#include <algorithm>
#include <cstdio>

#include "mix/engine_settings.h"
#include "platform/profile.h"
#include "quavelox.h"

namespace {

constexpr double kFramesPerMillisecond = 22.05;

// A failed write is ignored: the field already holds its new value.
void RecordSetting(const char* section, const char* key, int32_t value) {
  char text[16];
  std::snprintf(text, sizeof text, "%d", static_cast<int>(value));
  WriteProfileString(section, key, text, kSettingsFileName);
}

}  // namespace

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

extern "C" {

QUAVELOX_API void QUAVELOX_CALL SetVolume(float volume) {
  RecordSetting("Volume", "Volume", PercentOfLevel(StoreVolume(volume)));
}

QUAVELOX_API float QUAVELOX_CALL GetVolume(void) {
  return engineSettings.masterVolume.load();
}

QUAVELOX_API void QUAVELOX_CALL MuteVolume(int32_t flag) {
  StoreVolumeMute(flag);
  RecordSetting("Volume", "Mute", flag);
}

QUAVELOX_API int32_t QUAVELOX_CALL GetMuteVolume(void) {
  return engineSettings.volumeMute.load();
}

QUAVELOX_API void QUAVELOX_CALL SetReverbGain(float gain) {
  RecordSetting("Reverb", "Gain", PercentOfLevel(StoreReverbGain(gain)));
}

QUAVELOX_API float QUAVELOX_CALL GetReverbGain(void) {
  return engineSettings.reverbGain.load();
}

QUAVELOX_API void QUAVELOX_CALL SetReverbTime(int32_t milliseconds) {
  const int16_t time = StoreReverbTime(milliseconds);
  if (time < 0) return;  // a negative time is not recorded
  RecordSetting("Reverb", "Delay", time);
}

QUAVELOX_API int32_t QUAVELOX_CALL GetReverbTime(void) {
  return MillisecondsFromReverbDelay(engineSettings.reverbDelay.load());
}

QUAVELOX_API void QUAVELOX_CALL MuteReverb(int32_t flag) {
  StoreReverbMute(flag);
  RecordSetting("Reverb", "Mute", flag);
}

QUAVELOX_API int32_t QUAVELOX_CALL GetMuteReverb(void) {
  return engineSettings.reverbMute.load();
}

}  // extern "C"
