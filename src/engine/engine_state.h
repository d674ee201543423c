// The engine's state: its two locks, the run state, the output state, and the table of every
// block the engine allocates, with how blocks are handed to the tick and released.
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
#include "midifile/merged_stream.h"
#include "mix/echo_line.h"
#include "platform/wave_out.h"
#include "units.h"

extern std::mutex lifecycleMutex;
extern std::mutex engineMutex;

enum class RunState : uint8_t {
  kStopped,  // no timer, no open device: at load and after StopMidi
  kPlaying,  // the tick timer runs and the device plays the ring
  kPaused,   // timer stopped, device paused: the next StartMidi resumes
};
// Written only under lifecycleMutex.
extern RunState runState;

static_assert(sizeof(WaveHeader) <= kWaveHeadBytes);

// The open device, the tick's timer and where the tick stands in the ring. The fields the
// tick reads and writes (positionQuery, playPosition, lastPosition, device) change only under
// engineMutex; timerId only under lifecycleMutex.
struct OutputState {
  WaveOutHandle device = 0;   // from the last open; a closed device's handle is refused
  uint32_t timerId = 0;       // 0: no tick timer
  WaveTime positionQuery{};   // asked in bytes; a failed query leaves the last count in place
  uint16_t playPosition = 0;  // sample index 0..8819 where the latest tick found the device
  uint16_t lastPosition = 0;  // sample index 0..8819 from which the next tick writes
};
extern OutputState outputState;

// Every block the engine allocates, each held through one reference, empty when none. The
// references change only under engineMutex.
struct EngineBlocks {
  void* waveHead = nullptr;      // kWaveHeadBytes: the platform's wave header record for the ring
  int16_t* ring = nullptr;       // kRingSamples: the OutputRing
  MergedStream stream;           // of the last MIDI file read
  SoundBank bank;                // the table file's blocks and SampleMemory
  int32_t* mixBuffer = nullptr;  // kMixBufferEntries
  EchoLine echo;                 // its two histories; the index outlives them
};
extern EngineBlocks engineBlocks;

// Releases the blocks of `blocks`, in the engine's release order: WaveHead, OutputRing,
// MergedStream, SampleMemory, MixBuffer, the echo input and output histories, ProgramMap,
// SpareTable, InstrumentRegions, DrumMap, DrumRegions. Call with engineMutex free, once nothing
// can reach them.
void ReleaseBlocks(const EngineBlocks& blocks);

// Empties every reference (the echo index stays) and releases the blocks; what UnloadDls does
// after its message box. Host thread.
void ReleaseEngineBlocks();

// Hands a filled block or set of blocks to the tick and the message path: `*reference`
// becomes `value` under engineMutex, and the value it replaces is returned for the caller to
// release once the mutex is let go.
template <typename T>
T Publish(T* reference, T value) {
  std::lock_guard<std::mutex> lock(engineMutex);
  T previous = *reference;
  *reference = value;
  return previous;
}

// The load-time reset: Stopped, channels and voices reset. Runs when the library (or a
// program linking the engine) is loaded, before any export can be called.
void InitialiseEngine();

// Whether the last fresh StartMidi opened the sound device (it goes on when the device fails
// to open); false before any. Host thread.
bool OutputDeviceOpen();

// Voices being rendered now; takes engineMutex, so any thread may ask.
int ActiveVoiceCount();
