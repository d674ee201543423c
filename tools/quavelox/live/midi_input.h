// The tool's MIDI input port, through RtMidi on the ALSA sequencer or JACK: one port that other
// programs connect to. RtMidi calls back on the driver's thread (JACK's process thread), which
// must not wait for the engine, so the callback only stamps each message and pushes it into the
// ring; the tool's thread takes it from there. Running status is resolved by RtMidi; timing
// clock and active sensing are dropped there.
#pragma once

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "live/midi_ring.h"

class RtMidiIn;

enum class MidiDriver : uint8_t { kAlsa, kJack };

// Whether the ALSA sequencer is there at all (the kernel's snd-seq makes /dev/snd/seq).
bool AlsaSequencerPresent();

class MidiInput {
 public:
  MidiInput();
  ~MidiInput();
  MidiInput(const MidiInput&) = delete;
  MidiInput& operator=(const MidiInput&) = delete;

  // Opens `client`'s input port "midi_in"; what arrives goes to `ring`. False with `*error`.
  bool Open(MidiDriver driver, const std::string& client, MidiRing* ring, std::string* error);

  // The port's full name, as other programs connect to it ("quavelox:midi_in").
  const std::string& PortName() const { return portName_; }

  // A driver error reported since the last call ("" if none); the tool's thread.
  std::string TakeError();

 private:
  static void OnMessage(double delta, std::vector<unsigned char>* message, void* self);

  std::unique_ptr<RtMidiIn> in_;
  MidiRing* ring_ = nullptr;
  std::string portName_;
  std::chrono::steady_clock::time_point start_;
  std::atomic<bool> opening_{false};
  std::atomic<bool> failed_{false};
  std::string openError_;
};
