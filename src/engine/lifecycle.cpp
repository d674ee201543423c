// The lifecycle exports: StartMidi (fresh start or resume), PausePlay, StopMidi, ClosePlay.
//
// Each holds lifecycleMutex for its whole run and takes engineMutex only around the state the
// tick shares. Timers are stopped with engineMutex free: the stop waits for a running tick,
// and the tick needs engineMutex to finish.
#include <mutex>

#include "engine/engine_state.h"
#include "engine/output.h"
#include "midifile/playback_cursor.h"
#include "platform/timer.h"
#include "platform/wave_out.h"
#include "quavelox.h"
#include "synth/channel_state.h"
#include "synth/voice_pool.h"

namespace {

constexpr uint32_t kTimerResolutionMs = 1;

void StopTickTimer() {
  StopPeriodicTimer(outputState.timerId);
  outputState.timerId = 0;
  EndTimerPeriod(kTimerResolutionMs);
}

}  // namespace

extern "C" QUAVELOX_API void QUAVELOX_CALL StartMidi(void) {
  std::lock_guard<std::mutex> lifecycle(lifecycleMutex);
  // A second device and a second timer would run on with nothing left to stop them.
  if (runState == RunState::kPlaying) return;

  TimerCaps caps{0, 0};  // a failed query leaves 0, so the period is 40 ms
  GetTimerCaps(&caps, sizeof caps);
  BeginTimerPeriod(kTimerResolutionMs);

  if (runState == RunState::kPaused) {
    {
      std::lock_guard<std::mutex> lock(engineMutex);
      outputState.positionQuery.type = kTimeBytes;
      RewindPlaybackCursor(engineBlocks.stream);
    }
    WaveOutRestart(outputState.device);
  } else {
    {
      std::lock_guard<std::mutex> lock(engineMutex);
      outputState.positionQuery.type = kTimeBytes;
      ResetChannels();
      ResetVoicePool();
      RewindPlaybackCursor(engineBlocks.stream);
    }
    OpenOutput();  // a device that fails to open leaves a tick that renders nothing
  }

  outputState.timerId =
      StartPeriodicTimer(TickPeriodMs(caps.periodMin), kTimerResolutionMs, &TimerCallBack, 0);
  runState = RunState::kPlaying;
}

// Only a playing engine pauses: a pause in any other state would make the next StartMidi resume
// a device that was never opened, silent until a stop and another start.
extern "C" QUAVELOX_API void QUAVELOX_CALL PausePlay(void) {
  std::lock_guard<std::mutex> lifecycle(lifecycleMutex);
  if (runState != RunState::kPlaying) return;
  StopTickTimer();
  WaveOutPause(outputState.device);
  runState = RunState::kPaused;
}

extern "C" QUAVELOX_API void QUAVELOX_CALL StopMidi(void) {
  std::lock_guard<std::mutex> lifecycle(lifecycleMutex);
  // The device goes first; a tick between the two finds it closed and renders nothing.
  CloseOutput();
  StopTickTimer();
  runState = RunState::kStopped;
}

extern "C" QUAVELOX_API void QUAVELOX_CALL ClosePlay(void) {}
