// What the lifecycle exports do to an engine: a fresh start or a resume, a pause, a stop.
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

namespace {

constexpr uint32_t kTimerResolutionMs = 1;

void StopTickTimer(Engine& engine) {
  if (engine.lifecycle.timerDriver) {
    StopPeriodicTimer(*engine.lifecycle.timerDriver, engine.lifecycle.timerId);
  }
  engine.lifecycle.timerId = 0;
  engine.lifecycle.timerDriver = nullptr;
  EndTimerPeriod(kTimerResolutionMs);
}

uint32_t Now(const Engine& engine) {
  return engine.services->milliseconds(engine.services->context);
}

}  // namespace

void StartOutput(Engine& engine, TimerProc tick) {
  std::lock_guard<std::mutex> lifecycle(engine.lifecycleMutex);
  // A second device and a second timer would run on with nothing left to stop them.
  if (engine.lifecycle.runState == RunState::kPlaying) return;

  const TimerDriver& timer = *engine.services->timer;
  TimerCaps caps{0, 0};  // a failed query leaves 0, so the period is 40 ms
  GetTimerCaps(timer, &caps, sizeof caps);
  BeginTimerPeriod(kTimerResolutionMs);

  TickFields& t = engine.tick;
  if (engine.lifecycle.runState == RunState::kPaused) {
    {
      std::lock_guard<std::mutex> lock(engine.engineMutex);
      t.output.positionQuery.type = kTimeBytes;
      RewindPlaybackCursor(t.cursor, t.blocks.stream, Now(engine));
    }
    WaveOutRestart(t.output.device);
  } else {
    {
      std::lock_guard<std::mutex> lock(engine.engineMutex);
      t.output.positionQuery.type = kTimeBytes;
      ResetChannels(t.synth.channels);
      ResetVoicePool(t.synth);
      RewindPlaybackCursor(t.cursor, t.blocks.stream, Now(engine));
    }
    OpenOutput(engine);  // a device that fails to open leaves a tick that renders nothing
  }

  engine.lifecycle.timerId =
      StartPeriodicTimer(timer, TickPeriodMs(caps.periodMin), kTimerResolutionMs, tick, 0);
  engine.lifecycle.timerDriver = &timer;
  engine.lifecycle.runState = RunState::kPlaying;
}

// Only a playing engine pauses: a pause in any other state would make the next StartMidi resume
// a device that was never opened, silent until a stop and another start.
void PauseOutput(Engine& engine) {
  std::lock_guard<std::mutex> lifecycle(engine.lifecycleMutex);
  if (engine.lifecycle.runState != RunState::kPlaying) return;
  StopTickTimer(engine);
  WaveOutPause(engine.tick.output.device);
  engine.lifecycle.runState = RunState::kPaused;
}

void StopOutput(Engine& engine) {
  std::lock_guard<std::mutex> lifecycle(engine.lifecycleMutex);
  // The device goes first; a tick between the two finds it closed and renders nothing.
  CloseOutput(engine);
  StopTickTimer(engine);
  engine.lifecycle.runState = RunState::kStopped;
}
