// Where `quavelox live` sounds: the audio callback of the sound system drives the live renderer
// (live_renderer.h), which is the engine's only clock.
//
// JackLive is the tool's one JACK client when it plays on JACK: the MIDI input "midi_in" (when
// the MIDI comes from JACK too) and the outputs "out_left" and "out_right", connected to the
// server's first two playback ports. Each process callback parses the period's MIDI events
// (midi_parser.h) and hands each message to the renderer at its frame, then renders the period.
// With the MIDI from the ALSA sequencer instead, the messages come through `input`, a ring the
// sequencer's thread fills, and take effect at the start of the next period.
//
// RtAudioLive plays on PulseAudio or ALSA the same way, at the engine's own rate (the server or
// ALSA's plug device converts), in periods of --period frames; its MIDI always comes through
// `input`.
#pragma once

#include <atomic>
#include <memory>
#include <string>

#include "live/live_renderer.h"
#include "live/midi_ring.h"

class RtAudio;
typedef struct _jack_client jack_client_t;
typedef struct _jack_port jack_port_t;

class JackLive {
 public:
  JackLive() = default;
  // Closing deactivates the client first: no process callback runs after it.
  ~JackLive();
  JackLive(const JackLive&) = delete;
  JackLive& operator=(const JackLive&) = delete;

  // Opens the client `name`, exactly that name, on the running server; with the MIDI input when
  // `input` is nullptr. False with `*error`.
  bool Open(const std::string& name, MidiRing* input, LiveRenderer* renderer, std::string* error);
  // Readies the renderer for the server's rate and period, activates the client and connects
  // the outputs. False with `*error`.
  bool Start(std::string* error);

  // Deactivates the client: no process callback runs after it.
  void Stop();

  jack_client_t* client() const { return client_; }
  std::string MidiPortName() const;
  uint32_t Rate() const;
  uint32_t Period() const;
  // True once the server has shut the client out; any thread.
  bool ServerGone() const { return gone_.load(); }

  // What the parser dropped since the last call (MidiEventDrops); any thread.
  uint64_t TakeUnendedSysex() { return unendedSysex_.exchange(0, std::memory_order_relaxed); }
  uint64_t TakeIncomplete() { return incomplete_.exchange(0, std::memory_order_relaxed); }

 private:
  static int Process(uint32_t frames, void* self);

  jack_client_t* client_ = nullptr;
  jack_port_t* midi_ = nullptr;
  jack_port_t* left_ = nullptr;
  jack_port_t* right_ = nullptr;
  MidiRing* input_ = nullptr;
  LiveRenderer* renderer_ = nullptr;
  // The period's messages, parsed and taken again on the process thread alone.
  std::unique_ptr<MidiRing> parsed_ = std::make_unique<MidiRing>();
  uint32_t rate_ = 48000;
  bool started_ = false;
  uint32_t firstFrame_ = 0;  // the frame --dump's seconds count from
  std::atomic<bool> gone_{false};
  std::atomic<uint64_t> unendedSysex_{0};
  std::atomic<uint64_t> incomplete_{0};
};

enum class RtAudioOutput : uint8_t { kPulse, kAlsa };

class RtAudioLive {
 public:
  RtAudioLive();
  ~RtAudioLive();
  RtAudioLive(const RtAudioLive&) = delete;
  RtAudioLive& operator=(const RtAudioLive&) = delete;

  // Opens and starts a stream of `period` frames at the engine's rate on the default device of
  // `api`, pulling from `renderer` with the messages of `input`. False with `*error`.
  bool Start(RtAudioOutput api, uint32_t period, MidiRing* input, LiveRenderer* renderer,
             std::string* error);
  // Frames a callback, as the system granted them.
  uint32_t Period() const { return period_; }
  void Stop();

 private:
  static int Callback(void* output, void* input, unsigned int frames, double time,
                      unsigned int status, void* self);

  std::unique_ptr<RtAudio> audio_;
  MidiRing* input_ = nullptr;
  LiveRenderer* renderer_ = nullptr;
  uint32_t period_ = 0;
};
