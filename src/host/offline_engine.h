// The exported engine driven offline inside a host's own process (the tool's render, tests,
// benchmarks): on the virtual platform's services, with the virtual device and timer, a
// millisecond clock that follows the frames played, and the bank of one directory.
//
//   OfflineEngine engine;                 // virtual device, timer and clock
//   if (!engine.LoadBank(dir, &error)) ...
//   engine.Start();
//   repeat: MidiMessage(...); engine.Play(frames, samples);
//   // destruction stops and unloads the engine and gives the system's platform back
//
// One at a time; host thread only.
#pragma once

#include <cstdint>
#include <string>

struct PlatformServices;

class OfflineEngine {
 public:
  // Gives the engine the virtual platform's services, selects the virtual device and timer,
  // resets the device's counters and sets the clock to 0.
  OfflineEngine();
  // Stops the engine, releases its blocks (without UnloadDls's message box), and restores the
  // services it had, the system's device, timer and clock and the platform's own bank search.
  ~OfflineEngine();
  OfflineEngine(const OfflineEngine&) = delete;
  OfflineEngine& operator=(const OfflineEngine&) = delete;

  // Loads the bank in `bankDirectory` ("" for the platform's own search). False with a line in
  // `*error` (the engine has shown its own message) when the directory or the bank is bad.
  bool LoadBank(const std::string& bankDirectory, std::string* error);

  // StartMidi afresh, from frame 0 and clock 0.
  void Start();

  // The device plays `frames` frames (at most 2205; multiples of 32 keep envelope time exact)
  // into `played` (2 x frames samples; nullptr to drop them), the clock moves to the time of
  // the frames played since Start, and one tick renders them. What the device plays is what
  // the ticks rendered one lap (4410 frames) earlier.
  void Play(uint32_t frames, int16_t* played);

  // Frames played since Start.
  uint64_t framesPlayed() const { return framesPlayed_; }

 private:
  uint64_t framesPlayed_ = 0;
  const PlatformServices* previous_;
};
