/* Quavelox: a wavetable MIDI synthesizer engine.
 *
 * A host loads the sound bank (LoadDls), starts output (StartMidi), sends short MIDI channel
 * messages (MidiMessage) and stops (StopMidi, UnloadDls). The engine renders on its own timer
 * thread, which calls TimerCallBack; every other function runs on the caller's thread.
 * Functions that can fail return 1 for success and 0 for failure.
 */
#ifndef QUAVELOX_H
#define QUAVELOX_H

#include <stdint.h>

#if defined(_WIN32)
/* quavelox.dll exports these under their decorated stdcall names ("_LoadDls@0") at fixed
 * ordinals, from its module-definition file alone: the engine itself (QUAVELOX_BUILDING) and
 * programs linking it statically (QUAVELOX_STATIC) declare them plainly, clients import them. */
#define QUAVELOX_CALL __stdcall
#if defined(QUAVELOX_BUILDING) || defined(QUAVELOX_STATIC)
#define QUAVELOX_API
#else
#define QUAVELOX_API __declspec(dllimport)
#endif
#else
#define QUAVELOX_CALL
#define QUAVELOX_API __attribute__((visibility("default")))
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* Sound bank and lifecycle. */

/* Loads "DLSTable.DAT" and "DLSWave.dat" and allocates the work blocks; 1 on success, 0 after a
 * message box. Host thread, while stopped; blocks on file reads. */
QUAVELOX_API int32_t QUAVELOX_CALL LoadDls(void);

/* Starts output afresh, or resumes after PausePlay. Host thread; blocks while the device opens.
 * Ignored while already playing. */
QUAVELOX_API void QUAVELOX_CALL StartMidi(void);

/* While playing: stops the tick and pauses the device; returns after any running tick has
 * finished. In any other state it does nothing. Host thread. */
QUAVELOX_API void QUAVELOX_CALL PausePlay(void);

/* Closes the device and stops the tick; returns after any running tick has finished. Host
 * thread. */
QUAVELOX_API void QUAVELOX_CALL StopMidi(void);

/* Does nothing; kept for hosts that call it. Any thread. */
QUAVELOX_API void QUAVELOX_CALL ClosePlay(void);

/* Releases every block LoadDls and ReadMidiFile allocated. Host thread, after StopMidi; blocks
 * on its message box. */
QUAVELOX_API void QUAVELOX_CALL UnloadDls(void);

/* The periodic tick: renders what the device has played since the previous tick. Called by
 * the engine's own timer thread; the five arguments are ignored. */
QUAVELOX_API void QUAVELOX_CALL TimerCallBack(uint32_t timerId, uint32_t message, uint32_t user,
                                              uint32_t reserved1, uint32_t reserved2);

/* Music. */

/* One short MIDI channel message: status in bits 0-7, data bytes in bits 8-15 and 16-23. Host
 * thread; may wait briefly for a running tick. */
QUAVELOX_API void QUAVELOX_CALL MidiMessage(uint32_t message);

/* Reads a Standard MIDI File and merges its tracks into the engine's event stream; 1 on
 * success, 0 on failure. Host thread; blocks on the file read, and takes turns with LoadDls,
 * UnloadDls and the lifecycle calls of other threads. */
QUAVELOX_API int32_t QUAVELOX_CALL ReadMidiFile(const char* fileName);

/* Mixer settings. Each setter also records its value in "quavsyn.ini". Host thread, in any
 * state; setters block on the settings-file write, getters never block. */

QUAVELOX_API void QUAVELOX_CALL SetVolume(float volume); /* clamped to 0.0-1.0 */
QUAVELOX_API float QUAVELOX_CALL GetVolume(void);
QUAVELOX_API void QUAVELOX_CALL MuteVolume(int32_t flag); /* non-zero mutes */
QUAVELOX_API int32_t QUAVELOX_CALL GetMuteVolume(void);
QUAVELOX_API void QUAVELOX_CALL SetReverbGain(float gain); /* clamped to 0.0-1.0 */
QUAVELOX_API float QUAVELOX_CALL GetReverbGain(void);
QUAVELOX_API void QUAVELOX_CALL SetReverbTime(int32_t milliseconds); /* low 16 bits, signed */
QUAVELOX_API int32_t QUAVELOX_CALL GetReverbTime(void);
QUAVELOX_API void QUAVELOX_CALL MuteReverb(int32_t flag); /* 1 bypasses the echo */
QUAVELOX_API int32_t QUAVELOX_CALL GetMuteReverb(void);

/* The same functions as pointer types, for hosts that load the library at run time and bind
 * each export by name (GetProcAddress with "_LoadDls@0", dlsym with "LoadDls"). One type serves
 * every export of the same form. */
typedef void(QUAVELOX_CALL* QuaveloxVoidFn)(void);      /* StartMidi, PausePlay, StopMidi, ... */
typedef int32_t(QUAVELOX_CALL* QuaveloxIntFn)(void);    /* LoadDls, GetMuteVolume, ... */
typedef float(QUAVELOX_CALL* QuaveloxFloatFn)(void);    /* GetVolume, GetReverbGain */
typedef void(QUAVELOX_CALL* QuaveloxSetIntFn)(int32_t); /* MuteVolume, SetReverbTime, ... */
typedef void(QUAVELOX_CALL* QuaveloxSetFloatFn)(float); /* SetVolume, SetReverbGain */
typedef void(QUAVELOX_CALL* QuaveloxMidiMessageFn)(uint32_t);
typedef int32_t(QUAVELOX_CALL* QuaveloxReadMidiFileFn)(const char*);
typedef void(QUAVELOX_CALL* QuaveloxTimerCallBackFn)(uint32_t, uint32_t, uint32_t, uint32_t,
                                                     uint32_t);

#ifdef __cplusplus
}
#endif

#endif /* QUAVELOX_H */
