// The 19 exports: a thin layer over the one statically allocated engine (ExportedEngine). The
// setters store their field, then record the value in the settings file on the caller's thread,
// never with the engine mutex held, so the file write can't stall the tick.
#include <mutex>

#include "engine/engine_state.h"
#include "mix/mixer_settings.h"
#include "quavelox.h"
#include "synth/midi_dispatch.h"

void SendMidiMessage(Engine& engine, uint32_t message) {
  std::lock_guard<std::mutex> lock(engine.engineMutex);
  DispatchMidiMessage(engine.tick.synth, message, engine.tick.blocks.bank);
}

extern "C" {

QUAVELOX_API int32_t QUAVELOX_CALL LoadDls(void) {
  return LoadBank(ExportedEngine());
}

QUAVELOX_API void QUAVELOX_CALL UnloadDls(void) {
  UnloadBank(ExportedEngine());
}

QUAVELOX_API int32_t QUAVELOX_CALL ReadMidiFile(const char* fileName) {
  return ReadMidiFileInto(ExportedEngine(), fileName);
}

QUAVELOX_API void QUAVELOX_CALL StartMidi(void) {
  StartOutput(ExportedEngine(), &TimerCallBack);
}

QUAVELOX_API void QUAVELOX_CALL PausePlay(void) {
  PauseOutput(ExportedEngine());
}

QUAVELOX_API void QUAVELOX_CALL StopMidi(void) {
  StopOutput(ExportedEngine());
}

QUAVELOX_API void QUAVELOX_CALL ClosePlay(void) {}

QUAVELOX_API void QUAVELOX_CALL TimerCallBack(uint32_t /*timerId*/, uint32_t /*message*/,
                                              uint32_t /*user*/, uint32_t /*reserved1*/,
                                              uint32_t /*reserved2*/) {
  Tick(ExportedEngine());
}

// Host thread; waits for a running tick's mix step, never for a file or an allocation.
QUAVELOX_API void QUAVELOX_CALL MidiMessage(uint32_t message) {
  SendMidiMessage(ExportedEngine(), message);
}

QUAVELOX_API void QUAVELOX_CALL SetVolume(float volume) {
  RecordSetting("Volume", "Volume", PercentOfLevel(StoreVolume(ExportedEngine().settings, volume)));
}

QUAVELOX_API float QUAVELOX_CALL GetVolume(void) {
  return ExportedEngine().settings.masterVolume.load();
}

QUAVELOX_API void QUAVELOX_CALL MuteVolume(int32_t flag) {
  StoreVolumeMute(ExportedEngine().settings, flag);
  RecordSetting("Volume", "Mute", flag);
}

QUAVELOX_API int32_t QUAVELOX_CALL GetMuteVolume(void) {
  return ExportedEngine().settings.volumeMute.load();
}

QUAVELOX_API void QUAVELOX_CALL SetReverbGain(float gain) {
  RecordSetting("Reverb", "Gain", PercentOfLevel(StoreReverbGain(ExportedEngine().settings, gain)));
}

QUAVELOX_API float QUAVELOX_CALL GetReverbGain(void) {
  return ExportedEngine().settings.reverbGain.load();
}

QUAVELOX_API void QUAVELOX_CALL SetReverbTime(int32_t milliseconds) {
  const int16_t time = StoreReverbTime(ExportedEngine().settings, milliseconds);
  if (time < 0) return;  // a negative time is not recorded
  RecordSetting("Reverb", "Delay", time);
}

QUAVELOX_API int32_t QUAVELOX_CALL GetReverbTime(void) {
  return MillisecondsFromReverbDelay(ExportedEngine().settings.reverbDelay.load());
}

QUAVELOX_API void QUAVELOX_CALL MuteReverb(int32_t flag) {
  StoreReverbMute(ExportedEngine().settings, flag);
  RecordSetting("Reverb", "Mute", flag);
}

QUAVELOX_API int32_t QUAVELOX_CALL GetMuteReverb(void) {
  return ExportedEngine().settings.reverbMute.load();
}

}  // extern "C"
