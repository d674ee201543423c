// The engine's run state and the lock that keeps the lifecycle calls apart.
#pragma once

#include <cstdint>
#include <mutex>

enum class RunState : uint8_t {
  kStopped,  // no timer, no open device: at load and after StopMidi
  kPlaying,  // the tick timer runs and the device plays the ring
  kPaused,   // timer stopped, device paused: the next StartMidi resumes
};

// Held across each whole lifecycle call (StartMidi, PausePlay, StopMidi, UnloadDls), so two
// host threads can't interleave them. The tick never takes it, so a lifecycle call may stop
// and wait for the timer while holding it; it is always taken before engineMutex.
extern std::mutex lifecycleMutex;

// Written only under lifecycleMutex.
extern RunState runState;

// The current state, for hosts and tests.
RunState CurrentRunState();

// The load-time reset: Stopped, channels and voices reset.
void InitialiseEngine();
