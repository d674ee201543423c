/*
 * Runs a LiveRenderer from the audio callback of either a JACK client or an RtAudio stream on
 * PulseAudio or ALSA. In both, a period goes the same way: Begin, Take for each waiting message,
 * then Render into the period's buffers. JACK gets two float channels at the server's rate,
 * RtAudio interleaved 16-bit samples at the engine's rate. Prepare has to succeed with the rate
 * and period before the callbacks begin, so each Start calls it just ahead of setting the client
 * or stream going. The renderer and the ring are held by plain pointer and must outlive the
 * callbacks.
 */
#include "live/live_outputs.h"

#include <alsa/asoundlib.h>
#include <jack/jack.h>
#include <jack/midiport.h>
#include <rtaudio/RtAudio.h>

#include <cerrno>
#include <exception>

#include "live/midi_parser.h"

namespace {

constexpr char kMidiPort[] = "midi_in";
constexpr char kLeftPort[] = "out_left";
constexpr char kRightPort[] = "out_right";
constexpr uint32_t kEngineRate = 22050;

// alsa-lib writes its complaints (a configuration without a card) on stderr; the tool says what
// failed in its own line.
void QuietAlsa(const char*, int, const char*, int, const char*, ...) {}

}  // namespace

JackLive::~JackLive() {
  if (client_) jack_client_close(client_);
}

// A null `input` makes the client register a MIDI port of its own; otherwise messages are popped
// from that ring and no MIDI port exists. Nothing runs yet: Process is only called after Start
// activates the client.
bool JackLive::Open(const std::string& name, MidiRing* input, LiveRenderer* renderer,
                    std::string* error) {
  input_ = input;
  renderer_ = renderer;
  jack_status_t status{};
  // With JackUseExactName a taken name fails here instead of being changed by the server, so the
  // port names stay those the user expects.
  client_ =
      jack_client_open(name.c_str(), JackOptions(JackNoStartServer | JackUseExactName), &status);
  if (!client_) {
    *error = (status & JackNameNotUnique)
                 ? "a JACK client named " + name + " is already running: choose another --client"
                 : "the JACK server refused a client named " + name;
    return false;
  }
  if (!input_) {
    midi_ = jack_port_register(client_, kMidiPort, JACK_DEFAULT_MIDI_TYPE, JackPortIsInput, 0);
  }
  left_ = jack_port_register(client_, kLeftPort, JACK_DEFAULT_AUDIO_TYPE, JackPortIsOutput, 0);
  right_ = jack_port_register(client_, kRightPort, JACK_DEFAULT_AUDIO_TYPE, JackPortIsOutput, 0);
  if ((!input_ && !midi_) || !left_ || !right_) {
    *error = "the JACK server refused the ports of " + name;
    return false;
  }
  jack_on_info_shutdown(
      client_,
      [](jack_status_t, const char*, void* self) {
        static_cast<JackLive*>(self)->gone_.store(true);
      },
      this);
  if (jack_set_process_callback(client_, &JackLive::Process, this) != 0) {
    *error = "the JACK server refused a process callback";
    return false;
  }
  rate_ = jack_get_sample_rate(client_);
  return true;
}

// Ends the calls to Process but keeps the client open; the destructor closes it.
void JackLive::Stop() {
  if (client_) jack_deactivate(client_);
}

// Empty when the messages come from a ring.
std::string JackLive::MidiPortName() const {
  return midi_ ? jack_port_name(midi_) : "";
}

uint32_t JackLive::Rate() const {
  return rate_;
}

uint32_t JackLive::Period() const {
  return jack_get_buffer_size(client_);
}

// The order matters: Process may run as soon as the client is active, so the renderer is prepared
// first, and JACK connects the ports of active clients only, so the connections come last.
bool JackLive::Start(std::string* error) {
  if (!renderer_->Prepare(rate_, Period())) {
    *error = "no sound output on JACK: the converter to the server's rate did not start";
    return false;
  }
  if (jack_activate(client_) != 0) {
    *error = "no sound output on JACK: the server did not run the client";
    return false;
  }
  // Flags are seen from the port's side: a playback port takes sound in, hence JackPortIsInput.
  // The first two found get left and right.
  const char** playback = jack_get_ports(client_, nullptr, JACK_DEFAULT_AUDIO_TYPE,
                                         JackPortIsPhysical | JackPortIsInput);
  int count = 0;
  while (playback && playback[count])
    ++count;
  bool ok = count >= 2;
  if (!ok) *error = "no sound output on JACK: no JACK client has 2 playback ports";
  jack_port_t* ports[] = {left_, right_};
  for (int i = 0; ok && i < 2; ++i) {
    const int result = jack_connect(client_, jack_port_name(ports[i]), playback[i]);
    // A patchbay may have connected the new port first, which is as good.
    if (result != 0 && result != EEXIST) {
      *error = std::string("no sound output on JACK: the server did not connect ") +
               jack_port_name(ports[i]) + " to " + playback[i];
      ok = false;
    }
  }
  if (playback) jack_free(playback);
  return ok;
}

// Runs on JACK's realtime thread once a cycle. Messages from the MIDI port keep their frame within
// the period; those from the ring carry none and take effect at frame 0.
int JackLive::Process(uint32_t frames, void* self) {
  JackLive& j = *static_cast<JackLive*>(self);
  LiveRenderer& r = *j.renderer_;
  const jack_nframes_t cycle = jack_last_frame_time(j.client_);
  // Times count from the first cycle, not from the server's start.
  if (!j.started_) {
    j.firstFrame_ = cycle;
    j.started_ = true;
  }
  r.Begin();
  MidiEvent e;
  if (j.midi_) {
    void* buffer = jack_port_get_buffer(j.midi_, frames);
    const uint32_t count = jack_midi_get_event_count(buffer);
    for (uint32_t i = 0; i < count; ++i) {
      jack_midi_event_t event;
      if (jack_midi_event_get(&event, buffer, i) != 0) continue;
      // At 48000 Hz, with a first cycle at 1000, an event at offset 480 of the cycle at 49000 gets
      // (48000 + 480) / 48000 = 1.01 s.
      const double seconds = static_cast<double>(cycle - j.firstFrame_ + event.time) / j.rate_;
      const MidiEventDrops drops =
          ParseMidiEvent(event.buffer, event.size, seconds, j.parsed_.get());
      if (drops.unendedSysex)
        j.unendedSysex_.fetch_add(drops.unendedSysex, std::memory_order_relaxed);
      if (drops.incomplete) j.incomplete_.fetch_add(drops.incomplete, std::memory_order_relaxed);
      // Emptied after each event, so that every message parsed from it is taken at that event's
      // frame. An offset beyond the period is held to its last frame: 300 in a period of 256
      // becomes 255.
      while (j.parsed_->Pop(&e))
        r.Take(e, event.time < frames ? event.time : frames - 1);
    }
  } else {
    while (j.input_->Pop(&e))
      r.Take(e, 0);
  }
  // Port buffers are asked for anew in each cycle, because JACK doesn't promise the same address
  // twice.
  auto* left = static_cast<float*>(jack_port_get_buffer(j.left_, frames));
  auto* right = static_cast<float*>(jack_port_get_buffer(j.right_, frames));
  r.Render(left, right, frames);
  return 0;
}

RtAudioLive::RtAudioLive() = default;

RtAudioLive::~RtAudioLive() {
  Stop();
}

// Failures, thrown by RtAudio or below, meet at the end, where the stream is closed and audio_
// cleared. A failed call thus leaves nothing open, and the caller can try again with the other
// API.
bool RtAudioLive::Start(RtAudioOutput api, uint32_t period, MidiRing* input, LiveRenderer* renderer,
                        std::string* error) {
  input_ = input;
  renderer_ = renderer;
  const RtAudio::Api which =
      api == RtAudioOutput::kPulse ? RtAudio::LINUX_PULSE : RtAudio::LINUX_ALSA;
  std::string why;
  if (api == RtAudioOutput::kAlsa) snd_lib_error_set_handler(QuietAlsa);
  try {
    audio_ = std::make_unique<RtAudio>(which);
    audio_->showWarnings(false);
    if (audio_->getDeviceCount() == 0) {
      *error = "";
      audio_.reset();
      return false;
    }
    RtAudio::StreamParameters params;
    params.deviceId = audio_->getDefaultOutputDevice();
    params.nChannels = 2;
    RtAudio::StreamOptions options;
    options.streamName = "quavelox";
    options.numberOfBuffers = 2;
    options.flags = RTAUDIO_MINIMIZE_LATENCY;
    // RtAudio may change this to a size the device accepts, so the renderer is prepared with the
    // value that comes back, not with `period`.
    unsigned int frames = period;
    audio_->openStream(&params, nullptr, RTAUDIO_SINT16, kEngineRate, &frames,
                       &RtAudioLive::Callback, this, &options,
                       [](RtAudioError::Type, const std::string&) {});
    if (!audio_->isStreamOpen()) throw std::runtime_error("the stream did not open");
    period_ = frames;
    if (!renderer_->Prepare(kEngineRate, period_)) throw std::runtime_error("no renderer");
    audio_->startStream();
    if (!audio_->isStreamRunning()) throw std::runtime_error("the stream did not start");
    return true;
  } catch (const std::exception& e) {
    why = e.what();
  }
  *error = why;
  // Null when the RtAudio constructor itself threw.
  if (audio_) {
    try {
      if (audio_->isStreamOpen()) audio_->closeStream();
    } catch (const std::exception&) {
    }
  }
  audio_.reset();
  return false;
}

// Does nothing without a stream, so an explicit call followed by the destructor's is fine. An
// error while stopping is swallowed, and audio_ is released all the same.
void RtAudioLive::Stop() {
  if (!audio_) return;
  try {
    if (audio_->isStreamRunning()) audio_->stopStream();
    if (audio_->isStreamOpen()) audio_->closeStream();
  } catch (const std::exception&) {
  }
  audio_.reset();
}

int RtAudioLive::Callback(void* output, void* /*input*/, unsigned int frames, double /*time*/,
                          unsigned int /*status*/, void* self) {
  RtAudioLive& a = *static_cast<RtAudioLive*>(self);
  LiveRenderer& r = *a.renderer_;
  r.Begin();
  MidiEvent e;
  while (a.input_->Pop(&e))
    r.Take(e, 0);
  r.Render(static_cast<int16_t*>(output), frames);
  // Zero tells RtAudio to keep the stream running.
  return 0;
}
