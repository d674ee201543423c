// The key-press-to-sound meter of bench/live-latency.sh, on the JACK server's own frame clock:
// a sender client plays `notes` note-ons at frames anywhere in their cycles into a synthesizer's
// MIDI input, a recorder client takes its left output, and each note's latency is from the
// note-on's frame to the first sample at or above -60 dBFS. The sender counts the server's
// xruns. `--idle SECONDS` only counts xruns for that long.
//
//   live_latency MIDI_IN_PORT LEFT_OUT_PORT [notes] [--idle SECONDS]
#include <jack/jack.h>
#include <jack/midiport.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace {

constexpr float kThreshold = 0.001f;  // -60 dBFS

struct Meter {
  jack_client_t* sender = nullptr;
  jack_client_t* recorder = nullptr;
  jack_port_t* midiOut = nullptr;
  jack_port_t* in = nullptr;
  std::atomic<int> xruns{0};
  // One note at a time: the sender's request, the frame it left at, the recorder's onset.
  std::atomic<int> wantedOffset{-1};  // offset in the next cycle; -1 for none
  std::atomic<uint8_t> wantedStatus{0};
  std::atomic<uint64_t> sentFrame{0};
  std::atomic<bool> sent{false};
  std::atomic<bool> listening{false};
  std::atomic<uint64_t> onsetFrame{0};
  std::atomic<bool> heard{false};
  uint8_t key = 60;
};

int SendProcess(jack_nframes_t frames, void* self) {
  Meter& m = *static_cast<Meter*>(self);
  void* buffer = jack_port_get_buffer(m.midiOut, frames);
  jack_midi_clear_buffer(buffer);
  const int offset = m.wantedOffset.load();
  if (offset >= 0 && static_cast<jack_nframes_t>(offset) < frames) {
    const uint8_t bytes[3] = {m.wantedStatus.load(), m.key,
                              static_cast<uint8_t>(m.wantedStatus.load() == 0x90 ? 100 : 0)};
    jack_midi_event_write(buffer, offset, bytes, 3);
    m.sentFrame.store(jack_last_frame_time(m.sender) + offset);
    m.wantedOffset.store(-1);
    m.sent.store(true);
  }
  return 0;
}

int RecordProcess(jack_nframes_t frames, void* self) {
  Meter& m = *static_cast<Meter*>(self);
  const auto* s = static_cast<const float*>(jack_port_get_buffer(m.in, frames));
  if (!m.listening.load() || m.heard.load()) return 0;
  for (jack_nframes_t i = 0; i < frames; ++i) {
    if (std::fabs(s[i]) >= kThreshold) {
      m.onsetFrame.store(jack_last_frame_time(m.recorder) + i);
      m.heard.store(true);
      break;
    }
  }
  return 0;
}

int CountXrun(void* self) {
  ++static_cast<Meter*>(self)->xruns;
  return 0;
}

// The sender counts the server's xruns.
jack_client_t* OpenClient(const char* name, Meter* m, bool countXruns) {
  jack_client_t* c = jack_client_open(name, JackNoStartServer, nullptr);
  if (!c) {
    std::fprintf(stderr, "live_latency: no JACK server\n");
    std::exit(1);
  }
  if (countXruns) jack_set_xrun_callback(c, CountXrun, m);
  return c;
}

void Sleep(double seconds) {
  std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: %s MIDI_IN_PORT LEFT_OUT_PORT [notes] [--idle SECONDS]\n",
                 argv[0]);
    return 2;
  }
  int notes = 40;
  double idle = 0;
  for (int i = 3; i < argc; ++i) {
    if (std::strcmp(argv[i], "--idle") == 0 && i + 1 < argc) {
      idle = std::atof(argv[++i]);
    } else {
      notes = std::atoi(argv[i]);
    }
  }
  Meter m;
  m.sender = OpenClient("latency-sender", &m, true);
  m.recorder = OpenClient("latency-recorder", &m, false);
  if (idle > 0) {
    jack_activate(m.sender);
    Sleep(idle);
    std::printf("xruns %d in %.0f s\n", m.xruns.load(), idle);
    return 0;
  }
  m.midiOut = jack_port_register(m.sender, "out", JACK_DEFAULT_MIDI_TYPE, JackPortIsOutput, 0);
  m.in = jack_port_register(m.recorder, "in", JACK_DEFAULT_AUDIO_TYPE, JackPortIsInput, 0);
  jack_set_process_callback(m.sender, SendProcess, &m);
  jack_set_process_callback(m.recorder, RecordProcess, &m);
  jack_activate(m.sender);
  jack_activate(m.recorder);
  if (jack_connect(m.sender, jack_port_name(m.midiOut), argv[1]) != 0 ||
      jack_connect(m.recorder, argv[2], jack_port_name(m.in)) != 0) {
    std::fprintf(stderr, "live_latency: could not connect %s and %s\n", argv[1], argv[2]);
    return 1;
  }
  const uint32_t rate = jack_get_sample_rate(m.sender);
  const uint32_t period = jack_get_buffer_size(m.sender);
  Sleep(1.0);
  std::vector<double> ms;
  srand(7);
  for (int n = 0; n < notes; ++n) {
    m.key = static_cast<uint8_t>(60 + n % 12);
    m.heard.store(false);
    m.sent.store(false);
    m.listening.store(true);
    m.wantedStatus.store(0x90);
    m.wantedOffset.store(rand() % period);
    Sleep(0.3);
    // A synthesizer that takes a message at the start of its cycle sounds before the message's
    // frame: that counts, as a negative latency.
    if (m.sent.load() && m.heard.load()) {
      const auto frames =
          static_cast<int64_t>(m.onsetFrame.load()) - static_cast<int64_t>(m.sentFrame.load());
      ms.push_back(1000.0 * static_cast<double>(frames) / rate);
    }
    m.listening.store(false);
    m.wantedStatus.store(0x80);
    m.wantedOffset.store(0);
    Sleep(0.7);  // the release dies away below -60 dBFS
  }
  if (ms.empty()) {
    std::printf("no note heard\n");
    return 1;
  }
  std::sort(ms.begin(), ms.end());
  const double median =
      ms.size() % 2 ? ms[ms.size() / 2] : (ms[ms.size() / 2 - 1] + ms[ms.size() / 2]) / 2;
  std::printf("period %u at %u Hz: %zu of %d notes heard, median %.2f ms, %.2f-%.2f ms, xruns %d\n",
              period, rate, ms.size(), notes, median, ms.front(), ms.back(), m.xruns.load());
  jack_client_close(m.sender);
  jack_client_close(m.recorder);
  return 0;
}
