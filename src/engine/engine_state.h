// The Engine record: every piece of one engine's state, grouped under the lock that guards it,
// and the engine-level functions that take it. The 19 exports drive one statically allocated
// engine (ExportedEngine); embedded engines (include/quavelox_engine.h) are made on the heap.
//
// Threads. The host's thread runs every export but the tick; the timer's runs the tick.
// lifecycleMutex is held across each whole host call that allocates, releases or starts and
// stops things (LoadDls, UnloadDls, ReadMidiFile, StartMidi, PausePlay, StopMidi), so two host
// threads can't interleave them; the tick never takes it, so such a call may wait for the timer
// while holding it. engineMutex is held by the message path, by the tick across its mix step, and
// for the moment a block reference changes: the tick and the message path see either no
// block or a complete one. Nothing is allocated and no file is touched while it is held; it
// is always taken after lifecycleMutex.
#pragma once

#include <cstdint>
#include <mutex>

#include "bank/sound_bank.h"
#include "bank/table_layout.h"
#include "midifile/merged_stream.h"
#include "midifile/playback_cursor.h"
#include "midifile/track_cursor.h"
#include "mix/echo_line.h"
#include "mix/mixer_settings.h"
#include "platform/services.h"
#include "platform/timer.h"
#include "platform/wave_out.h"
#include "synth/synth_state.h"
#include "units.h"

enum class RunState : uint8_t {
  kStopped,  // no timer, no open device: at load and after StopMidi
  kPlaying,  // the tick timer runs and the device plays the ring
  kPaused,   // timer stopped, device paused: the next StartMidi resumes
};

static_assert(sizeof(WaveHeader) <= kWaveHeadBytes);

// The open device and where the tick stands in the ring. The tick reads and writes these under
// engineMutex; `device` changes only in OpenOutput, which holds lifecycleMutex too, so the
// lifecycle calls read it under lifecycleMutex alone.
struct OutputState {
  WaveOutHandle device = 0;   // from the last open; a closed device's handle is refused
  WaveTime positionQuery{};   // asked in bytes; a failed query leaves the last count in place
  uint16_t playPosition = 0;  // sample index 0..8819 where the latest tick found the device
  uint16_t lastPosition = 0;  // sample index 0..8819 from which the next tick writes
};

// Every block the engine allocates, each held through one reference, empty when none.
struct EngineBlocks {
  void* waveHead = nullptr;      // kWaveHeadBytes: the platform's wave header record for the ring
  int16_t* ring = nullptr;       // kRingSamples: the OutputRing
  MergedStream stream;           // of the last MIDI file read
  SoundBank bank;                // the table file's blocks and SampleMemory
  int32_t* mixBuffer = nullptr;  // kMixBufferEntries
  EchoLine echo;                 // its two histories; the index outlives them
};

// What only the host's lifecycle calls touch: read and written under lifecycleMutex alone.
struct LifecycleFields {
  RunState runState = RunState::kStopped;
  uint32_t timerId = 0;                      // 0: no tick timer
  const TimerDriver* timerDriver = nullptr;  // the driver that started it
  // Loaded from the table file and never consulted.
  uint8_t keyTrackTable[kKeyTrackBytes] = {};
  // The last MIDI file's tracks, which ReadMidiFile merges.
  TrackSlots trackSlots = {};
};

// What the tick shares with the message path and the block exports: read and written under
// engineMutex (the cursor's elapsed time may be read without it).
struct TickFields {
  Synth synth{};
  OutputState output;
  EngineBlocks blocks;
  PlaybackCursor cursor;
};

struct Engine {
  // Given when the engine is made (InitialiseEngine); changed only while nothing runs
  // (UseServices).
  const PlatformServices* services = nullptr;
  std::mutex lifecycleMutex;
  LifecycleFields lifecycle;
  std::mutex engineMutex;
  TickFields tick;
  // Atomics of their own: the host's setters store them while the tick reads them.
  EngineSettings settings;
};

// The engine of the 19 exports, statically allocated.
Engine& ExportedEngine();

// Gives the engine other services: a host that runs the exported engine on the virtual platform
// (an offline host, a test) or gives it back the system's. Host thread, while the engine is
// stopped and holds no blocks the old services allocated.
void UseServices(Engine& engine, const PlatformServices& services);

// Releases the blocks of `blocks` through `services`, in the engine's release order: WaveHead,
// OutputRing, MergedStream, SampleMemory, MixBuffer, the echo input and output histories,
// ProgramMap, SpareTable, InstrumentRegions, DrumMap, DrumRegions. Call with engineMutex free,
// once nothing can reach them.
void ReleaseBlocks(const PlatformServices& services, const EngineBlocks& blocks);

// Empties every reference (the echo index stays) and releases the blocks; what UnloadDls does
// after its message box. Host thread.
void ReleaseEngineBlocks(Engine& engine);

// Hands a filled block or set of blocks to the tick and the message path: `*reference`
// becomes `value` under engineMutex, and the value it replaces is returned for the caller to
// release once the mutex is let go.
template <typename T>
T Publish(Engine& engine, T* reference, T value) {
  std::lock_guard<std::mutex> lock(engine.engineMutex);
  T previous = *reference;
  *reference = value;
  return previous;
}

// The load-time reset: the engine's services, and Stopped, channels, voices and settings reset.
// The exported engine's runs when the library (or a program linking the engine) is loaded,
// before any export can be called, with the system's services.
void InitialiseEngine(Engine& engine, const PlatformServices& services);

// Whether the last fresh start opened the sound device (it goes on when the device fails to
// open); false before any. Host thread.
bool OutputDeviceOpen(Engine& engine);

// Voices being rendered now; takes engineMutex, so any thread may ask.
int ActiveVoiceCount(Engine& engine);

// The exports' work on an engine (engine/blocks.cpp, lifecycle.cpp, output.cpp, controls.cpp).
int32_t LoadBank(Engine& engine);
void UnloadBank(Engine& engine);
int32_t ReadMidiFileInto(Engine& engine, const char* fileName);
// Starts the tick timer with `tick` as its callback, which must tick this engine.
void StartOutput(Engine& engine, TimerProc tick);
void PauseOutput(Engine& engine);
void StopOutput(Engine& engine);
void Tick(Engine& engine);
void SendMidiMessage(Engine& engine, uint32_t message);
