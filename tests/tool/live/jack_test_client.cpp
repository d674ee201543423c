#include "tool/live/jack_test_client.h"

#include <jack/midiport.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <thread>

JackTestClient::JackTestClient(double seconds) : left_(static_cast<size_t>(seconds * 192000)) {}

JackTestClient::~JackTestClient() {
  if (client_) jack_client_close(client_);
}

bool JackTestClient::Open(const std::string& name, std::string* error) {
  name_ = name;
  jack_status_t status{};
  client_ =
      jack_client_open(name.c_str(), JackOptions(JackNoStartServer | JackUseExactName), &status);
  if (!client_) {
    *error = "no JACK server for the test client (status " + std::to_string(status) + ")";
    return false;
  }
  left_.resize(static_cast<size_t>(left_.size() / 192000.0 * SampleRate()));
  midiOut_ = jack_port_register(client_, "midi_out", JACK_DEFAULT_MIDI_TYPE, JackPortIsOutput, 0);
  inLeft_ = jack_port_register(client_, "in_left", JACK_DEFAULT_AUDIO_TYPE, JackPortIsInput, 0);
  inRight_ = jack_port_register(client_, "in_right", JACK_DEFAULT_AUDIO_TYPE, JackPortIsInput, 0);
  jack_on_shutdown(
      client_, [](void* self) { static_cast<JackTestClient*>(self)->gone_.store(true); }, this);
  jack_set_process_callback(client_, &JackTestClient::Process, this);
  if (!midiOut_ || !inLeft_ || !inRight_ || jack_activate(client_) != 0) {
    *error = "the test client's ports could not be made";
    return false;
  }
  return true;
}

uint32_t JackTestClient::SampleRate() const {
  return jack_get_sample_rate(client_);
}

bool JackTestClient::Connect(const std::string& from, const std::string& to) {
  const int result = jack_connect(client_, from.c_str(), to.c_str());
  return result == 0 || result == EEXIST;
}

void JackTestClient::Record() {
  startRecording_.store(true);
  while (!recording_.load() && !gone_.load())
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

void JackTestClient::Send(std::vector<uint8_t> bytes) {
  std::lock_guard<std::mutex> lock(mutex_);
  queued_.push_back(std::move(bytes));
}

bool JackTestClient::WaitSent(double seconds) {
  const auto limit = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  while (std::chrono::steady_clock::now() < limit) {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      if (queued_.empty()) return true;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return false;
}

std::vector<SentMessage> JackTestClient::Sent() {
  std::lock_guard<std::mutex> lock(mutex_);
  return sent_;
}

std::vector<float> JackTestClient::Left() {
  return std::vector<float>(left_.begin(), left_.begin() + recorded_.load());
}

int JackTestClient::Process(jack_nframes_t frames, void* self) {
  JackTestClient& c = *static_cast<JackTestClient*>(self);
  const uint64_t cycleStart = jack_last_frame_time(c.client_);
  void* midi = jack_port_get_buffer(c.midiOut_, frames);
  jack_midi_clear_buffer(midi);
  // Test code: a cycle that finds the queue busy sends next cycle instead.
  if (c.mutex_.try_lock()) {
    for (const std::vector<uint8_t>& m : c.queued_) {
      jack_midi_event_write(midi, 0, m.data(), m.size());
      c.sent_.push_back({m, cycleStart});
    }
    c.queued_.clear();
    c.mutex_.unlock();
  }
  if (c.startRecording_.load() && !c.recording_.load()) {
    c.recordStart_.store(cycleStart);
    c.recording_.store(true);
  }
  if (c.recording_.load()) {
    const auto* in = static_cast<const float*>(jack_port_get_buffer(c.inLeft_, frames));
    const uint64_t at = cycleStart - c.recordStart_.load();
    for (jack_nframes_t i = 0; i < frames && at + i < c.left_.size(); ++i)
      c.left_[at + i] = in[i];
    c.recorded_.store(std::min<size_t>(at + frames, c.left_.size()));
  }
  return 0;
}

std::vector<size_t> Onsets(const std::vector<float>& s, uint32_t rate, float threshold,
                           double quietMs) {
  const size_t window = rate / 500;  // 2 ms
  const auto quietWindows = static_cast<size_t>(quietMs / 2);
  std::vector<size_t> onsets;
  size_t quiet = quietWindows;  // the recording starts in quiet
  for (size_t w = 0; w + window <= s.size(); w += window) {
    if (Peak(s, w, window) < threshold) {
      ++quiet;
      continue;
    }
    if (quiet >= quietWindows) {
      size_t first = w;
      while (std::fabs(s[first]) < threshold)
        ++first;
      onsets.push_back(first);
    }
    quiet = 0;
  }
  return onsets;
}

size_t LastAbove(const std::vector<float>& s, size_t from, float threshold) {
  size_t last = from;
  for (size_t i = from; i < s.size(); ++i)
    if (std::fabs(s[i]) >= threshold) last = i;
  return last;
}

size_t LastLoud(const std::vector<float>& s, size_t from, size_t end, size_t window, double level) {
  for (size_t at = end; at >= from + window; at -= window) {
    if (Peak(s, at - window, window) >= level) return at;
  }
  return from;
}

double Peak(const std::vector<float>& s, size_t from, size_t count) {
  double peak = 0;
  for (size_t i = from; i < from + count && i < s.size(); ++i)
    peak = std::max(peak, static_cast<double>(std::fabs(s[i])));
  return peak;
}

double StrongestFrequency(const std::vector<float>& s, uint32_t rate, size_t from, size_t count) {
  count = std::min(count, s.size() - std::min(from, s.size()));
  auto power = [&](double f) {
    const double coefficient = 2 * std::cos(2 * M_PI * f / rate);
    double s1 = 0, s2 = 0;
    for (size_t i = 0; i < count; ++i) {
      const double s0 = s[from + i] + coefficient * s1 - s2;
      s2 = s1;
      s1 = s0;
    }
    return s1 * s1 + s2 * s2 - coefficient * s1 * s2;
  };
  // 1 Hz steps over the range, then 0.1 Hz steps about the best.
  auto strongest = [&](double low, double high, double step) {
    double best = low, bestPower = -1;
    for (double f = low; f <= high; f += step) {
      const double p = power(f);
      if (p > bestPower) {
        bestPower = p;
        best = f;
      }
    }
    return best;
  };
  const double coarse = strongest(100, 2000, 1.0);
  return strongest(coarse - 1, coarse + 1, 0.1);
}
