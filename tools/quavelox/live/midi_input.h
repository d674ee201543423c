// The tool's MIDI input port, on JACK or the ALSA sequencer: one port that other programs
// connect to. JACK MIDI comes straight from libjack, one event at a time; the ALSA sequencer
// through RtMidi, one sequencer event at a time. Each event is parsed on its own (midi_parser.h)
// on the driver's thread (JACK's process thread), which must not wait for the engine, so it only
// stamps each message and pushes it into the ring; the audio callback takes it from there. When
// the sound goes to JACK too, the MIDI input is the sound's own client instead (live_outputs.h).
//
// RtMidi's JACK input is not used: it joins a System Exclusive message that does not end in its
// event to every event after it, until one ends in F7, so one broken message would deafen the
// port.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "live/midi_ring.h"

class RtMidiIn;
typedef struct _jack_client jack_client_t;
typedef struct _jack_port jack_port_t;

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
  // On JACK the client takes exactly that name.
  bool Open(MidiDriver driver, const std::string& client, MidiRing* ring, std::string* error);

  // The port's full name, as other programs connect to it ("quavelox:midi_in").
  const std::string& PortName() const { return portName_; }

  // What one delivery of the driver is, for warnings: "JACK MIDI event", "ALSA sequencer event".
  const char* EventName() const;

  // A driver error reported since the last call ("" if none); the tool's thread.
  std::string TakeError();

  // What the parser dropped since the last call (MidiEventDrops); any thread.
  uint64_t TakeUnendedSysex() { return unendedSysex_.exchange(0, std::memory_order_relaxed); }
  uint64_t TakeIncomplete() { return incomplete_.exchange(0, std::memory_order_relaxed); }

 private:
  bool OpenJack(const std::string& client, std::string* error);
  bool OpenAlsa(const std::string& client, std::string* error);
  // The driver's thread: one event's bytes.
  void Parse(double seconds, const uint8_t* bytes, size_t length);
  double Seconds() const;
  static int JackProcess(uint32_t frames, void* self);
  static void OnAlsaMessage(double delta, std::vector<unsigned char>* message, void* self);

  MidiDriver driver_ = MidiDriver::kJack;
  std::unique_ptr<RtMidiIn> alsa_;
  jack_client_t* jack_ = nullptr;
  jack_port_t* port_ = nullptr;
  MidiRing* ring_ = nullptr;
  std::string portName_;
  std::chrono::steady_clock::time_point start_;
  std::atomic<bool> opening_{false};
  std::atomic<bool> failed_{false};
  std::string openError_;
  std::atomic<uint64_t> unendedSysex_{0};
  std::atomic<uint64_t> incomplete_{0};
};
