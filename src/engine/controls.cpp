// The exports that run beside the tick: MidiMessage, the host's one door for musical events,
// and the ten mixer setters and getters. A setter stores its field, then records the value in
// the settings file on the caller's thread, never with the engine mutex held, so the file
// write can't stall the tick.
#include <mutex>

#include "engine/engine_state.h"
#include "mix/mixer_settings.h"
#include "quavelox.h"
#include "synth/midi_dispatch.h"

// Host thread; waits for a running tick's mix step, never for a file or an allocation.
extern "C" QUAVELOX_API void QUAVELOX_CALL MidiMessage(uint32_t message) {
  std::lock_guard<std::mutex> lock(engineMutex);
  DispatchMidiMessage(message, engineBlocks.bank);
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
