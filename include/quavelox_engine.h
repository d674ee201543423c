/* Quavelox embedding API: engines that render into the caller's buffer on demand.
 *
 * Each engine holds its own copy of a sound bank and its own voices, channels and mixer
 * settings; it uses no sound device, no timer and no settings file, and shows no message box
 * and prints nothing. Any number of engines may live in one process, beside the engine of the
 * 19 real-time exports in quavelox.h and independent of it and of each other. An engine is used
 * from one thread at a time; different engines may be used from different threads at once.
 *
 *   char error[256];
 *   quavelox_engine *engine = quavelox_engine_open(NULL, error, sizeof error);
 *   if (!engine) { fprintf(stderr, "%s\n", error); ... }
 *   quavelox_engine_message(engine, 0x7F3C90);      // note-on, channel 1, key 60, velocity 127
 *   quavelox_engine_render(engine, samples, 22050); // one second, interleaved left/right
 *   quavelox_engine_close(engine);
 *
 * Linux only: the Windows DLL exports the 19 functions of quavelox.h and nothing else.
 */
#ifndef QUAVELOX_ENGINE_H
#define QUAVELOX_ENGINE_H

#include <stddef.h>
#include <stdint.h>

#if defined(_WIN32)
#define QUAVELOX_ENGINE_API
#else
#define QUAVELOX_ENGINE_API __attribute__((visibility("default")))
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* The output rate of every engine, in frames per second. */
#define QUAVELOX_ENGINE_RATE 22050

/* Messages take effect at the next boundary of this many frames, counted from the engine's
 * first rendered frame. */
#define QUAVELOX_ENGINE_BLOCK_FRAMES 32

typedef struct quavelox_engine quavelox_engine;

/* Loads the bank "DLSTable.DAT" and "DLSWave.dat" of `bank_dir` (NULL or "" for the default
 * search of the real-time engine) into a new engine with every channel and setting at its
 * reset value. NULL on failure, with a one-line reason in `error` (NUL-terminated, cut to
 * `error_size` bytes; `error` may be NULL when `error_size` is 0). */
QUAVELOX_ENGINE_API quavelox_engine* quavelox_engine_open(const char* bank_dir, char* error,
                                                          size_t error_size);

/* Releases the engine and everything it holds. NULL is ignored. */
QUAVELOX_ENGINE_API void quavelox_engine_close(quavelox_engine* engine);

/* One short MIDI channel message, the same word as MidiMessage takes: status in bits 0-7, data
 * bytes in bits 8-15 and 16-23. */
QUAVELOX_ENGINE_API void quavelox_engine_message(quavelox_engine* engine, uint32_t message);

/* Renders the engine's next `frames` frames into `stereo` (2 x frames samples, left then right)
 * through the voices and the master mix. The samples depend only on the messages sent and the
 * frames at which they were sent, never on how the frames are split into calls. */
QUAVELOX_ENGINE_API void quavelox_engine_render(quavelox_engine* engine, int16_t* stereo,
                                                uint32_t frames);

/* Mixer settings, with the ranges of the real-time setters; no settings file is written. Like a
 * message, a setting takes effect at the next block boundary. */
QUAVELOX_ENGINE_API void quavelox_engine_set_volume(quavelox_engine* engine, float volume);
QUAVELOX_ENGINE_API void quavelox_engine_set_reverb_gain(quavelox_engine* engine, float gain);
QUAVELOX_ENGINE_API void quavelox_engine_set_reverb_time(
    quavelox_engine* engine, int32_t milliseconds); /* low 16 bits, signed */
QUAVELOX_ENGINE_API void quavelox_engine_mute_volume(quavelox_engine* engine, int32_t flag);
QUAVELOX_ENGINE_API void quavelox_engine_mute_reverb(quavelox_engine* engine, int32_t flag);

#ifdef __cplusplus
}
#endif

#endif /* QUAVELOX_ENGINE_H */
