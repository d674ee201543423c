/*
 * Plays the far end of a JACK connection for tests: it sends MIDI, records audio, and measures
 * what was recorded. The test thread fills message slots and raises flags, while Process, on
 * JACK's thread, sends the slots in order and copies the input into left_. The two sides meet only
 * through atomics, with queued_ and sent_ marking how far each has got in the slots. Open must
 * succeed before the client is used, and Record before audio is kept. UntilUndisturbed repeats a
 * test that server xruns spoiled, and the functions after it work on plain sample vectors.
 */
#include "tool/live/jack_test_client.h"

#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>
#include <jack/midiport.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <thread>

// The server's rate is unknown until Open, so the buffer is sized for 192000 Hz and rescaled
// there: 2 s is 384000 samples here and 96000 at 48000 Hz.
JackTestClient::JackTestClient(double seconds) : left_(static_cast<size_t>(seconds * 192000)) {}

// client_ is null if no server was reached. Closing in the body ends the callbacks before the
// members they use are destroyed.
JackTestClient::~JackTestClient() {
  if (client_) jack_client_close(client_);
}

bool JackTestClient::Open(const std::string& name, std::string* error) {
  name_ = name;
  jack_status_t status{};
  // The options make this fail rather than start a server or accept a changed name; port names
  // begin with the client's name, so a changed one would break connections made by name.
  client_ =
      jack_client_open(name.c_str(), JackOptions(JackNoStartServer | JackUseExactName), &status);
  if (!client_) {
    *error = "no JACK server for the test client (status " + std::to_string(status) + ")";
    return false;
  }
  // Must happen before activation, since Process writes into left_ from then on and must not meet
  // a reallocation.
  left_.resize(static_cast<size_t>(left_.size() / 192000.0 * SampleRate()));
  midiOut_ = jack_port_register(client_, "midi_out", JACK_DEFAULT_MIDI_TYPE, JackPortIsOutput, 0);
  inLeft_ = jack_port_register(client_, "in_left", JACK_DEFAULT_AUDIO_TYPE, JackPortIsInput, 0);
  inRight_ = jack_port_register(client_, "in_right", JACK_DEFAULT_AUDIO_TYPE, JackPortIsInput, 0);
  jack_on_shutdown(
      client_, [](void* self) { static_cast<JackTestClient*>(self)->gone_.store(true); }, this);
  jack_set_process_callback(client_, &JackTestClient::Process, this);
  jack_set_freewheel_callback(
      client_,
      [](int on, void* self) { static_cast<JackTestClient*>(self)->freewheeling_.store(on != 0); },
      this);
  jack_set_xrun_callback(
      client_,
      [](void* self) {
        ++static_cast<JackTestClient*>(self)->xruns_;
        return 0;
      },
      this);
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
  // EEXIST means the ports are already connected, which is the state asked for.
  return result == 0 || result == EEXIST;
}

bool JackTestClient::Connected(const std::string& from, const std::string& to) const {
  jack_port_t* port = jack_port_by_name(client_, from.c_str());
  return port && jack_port_connected_to(port, to.c_str());
}

// Waits until Process has begun recording, or the server has gone. Process reads the queue before
// it sets recording_, so a message queued after this returns goes out in a later cycle, with the
// recording already running.
void JackTestClient::Record() {
  startRecording_.store(true);
  while (!recording_.load() && !gone_.load())
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

void JackTestClient::Send(const std::vector<uint8_t>& bytes) {
  SendAt(bytes, kNow);
}

// `frame` counts from base_, which Process sets when freewheeling begins; until then a message
// with a frame waits, and holds back those queued behind it. Slots are not reused, so kMaxMessages
// limits the client's whole life. Only one thread may queue.
void JackTestClient::SendAt(const std::vector<uint8_t>& bytes, uint64_t frame) {
  const size_t at = queued_.load(std::memory_order_relaxed);
  if (at == kMaxMessages || bytes.size() > kMaxMessageBytes) {
    std::fprintf(stderr, "JackTestClient: message %zu does not fit\n", at);
    std::abort();
  }
  Slot& slot = slots_[at];
  std::copy(bytes.begin(), bytes.end(), slot.bytes.begin());
  slot.length = bytes.size();
  slot.after = frame;
  // The release store comes last, so Process sees a slot only once its bytes, length and time are
  // complete.
  queued_.store(at + 1, std::memory_order_release);
}

bool JackTestClient::Freewheel(bool on) {
  return jack_set_freewheel(client_, on ? 1 : 0) == 0;
}

// Sent means written to the port's buffer, not handled by the receiver. With 0 seconds the loop
// body never runs and the result is false.
bool JackTestClient::WaitSent(double seconds) {
  const auto limit = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  while (std::chrono::steady_clock::now() < limit) {
    if (sent_.load(std::memory_order_acquire) == queued_.load(std::memory_order_relaxed))
      return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return false;
}

// The acquire load pairs with the release in Process, so the frames of the slots below the count
// are final. They are absolute JACK frame times, not relative to base_.
std::vector<SentMessage> JackTestClient::Sent() {
  const size_t count = sent_.load(std::memory_order_acquire);
  std::vector<SentMessage> sent;
  for (size_t i = 0; i < count; ++i) {
    const Slot& slot = slots_[i];
    sent.push_back({{slot.bytes.begin(), slot.bytes.begin() + slot.length}, slot.frame});
  }
  return sent;
}

std::vector<float> JackTestClient::Left() {
  return std::vector<float>(left_.begin(), left_.begin() + recorded_.load());
}

int JackTestClient::Process(jack_nframes_t frames, void* self) {
  JackTestClient& c = *static_cast<JackTestClient*>(self);
  const uint64_t cycleStart = jack_last_frame_time(c.client_);
  // A client that joins the graph may skip a cycle: only a hole in a recording counts.
  if (c.recording_.load() && c.cycled_ && cycleStart != c.lastCycle_ + frames &&
      c.firstHole_.load() == kNoHole) {
    // The hole is placed where the missing cycle should have begun: last cycle 1000, 256 frames
    // and a recording from 488 give 768. Later holes do not replace it.
    c.firstHole_.store(c.lastCycle_ + frames - c.recordStart_.load());
  }
  c.lastCycle_ = cycleStart;
  c.cycled_ = true;
  void* midi = jack_port_get_buffer(c.midiOut_, frames);
  jack_midi_clear_buffer(midi);
  // Frame 0 of the timed messages is the start of the cycle after the first freewheeling one, and
  // stays there.
  if (c.freewheeling_.load() && c.base_.load() == kNoBase) c.base_.store(cycleStart + frames);
  const size_t queued = c.queued_.load(std::memory_order_acquire);
  size_t sent = c.sent_.load(std::memory_order_relaxed);
  for (; sent < queued; ++sent) {
    Slot& slot = c.slots_[sent];
    uint64_t offset = 0;
    if (slot.after != kNow) {
      const uint64_t base = c.base_.load();
      // Stopping at the first message not yet due keeps the queue's order. With base 10000, frame
      // 300 and 256-frame cycles, the message waits in cycle 10000 and goes at offset 44 in cycle
      // 10256; one already overdue goes at offset 0. JACK takes a cycle's events only in time
      // order, so frames must be queued ascending.
      if (base == kNoBase || base + slot.after >= cycleStart + frames) break;
      offset = base + slot.after > cycleStart ? base + slot.after - cycleStart : 0;
    }
    jack_midi_event_write(midi, static_cast<jack_nframes_t>(offset), slot.bytes.data(),
                          slot.length);
    slot.frame = cycleStart + offset;
  }
  c.sent_.store(sent, std::memory_order_release);
  if (c.startRecording_.load() && !c.recording_.load()) {
    // Stored before recording_, because whoever sees that flag set relies on the start.
    c.recordStart_.store(cycleStart);
    c.recording_.store(true);
  }
  if (c.recording_.load()) {
    const auto* in = static_cast<const float*>(jack_port_get_buffer(c.inLeft_, frames));
    // The position comes from the frame clock, not from a running count, so audio after a hole
    // still lands at its true time.
    const uint64_t at = cycleStart - c.recordStart_.load();
    for (jack_nframes_t i = 0; i < frames && at + i < c.left_.size(); ++i)
      c.left_[at + i] = in[i];
    c.recorded_.store(std::min<size_t>(at + frames, c.left_.size()));
  }
  return 0;
}

// Runs the attempt with its test failures held back, so a discarded attempt leaves no trace. Only
// a spoiled attempt with xruns is repeated; if the last one is like that too, the test is skipped.
// Otherwise the held results are reported, and being spoiled without an xrun is itself a failure.
void UntilUndisturbed(const std::function<void(bool* spoiled)>& attempt, int attempts) {
  for (int i = 1;; ++i) {
    JackTestClient watch(0);
    std::string error;
    ASSERT_TRUE(watch.Open("xrun-watch", &error)) << error;
    ::testing::TestPartResultArray results;
    bool spoiled = false;
    {
      // The inner scope ends the interception before the checks below, which must reach the real
      // reporter.
      const ::testing::ScopedFakeTestPartResultReporter intercept(
          ::testing::ScopedFakeTestPartResultReporter::INTERCEPT_ONLY_CURRENT_THREAD, &results);
      attempt(&spoiled);
      // The server tells its clients of an xrun on a thread of their own, a little later.
      std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
    const uint32_t xruns = watch.Xruns();
    if (spoiled && xruns > 0 && i < attempts) {
      std::printf("attempt %d of %d: %u xruns cost it MIDI or recording; once more\n", i, attempts,
                  xruns);
      continue;
    }
    if (spoiled && xruns > 0) {
      // The server itself could not keep time in any attempt: nothing here says how the tool did.
      GTEST_SKIP() << "the JACK server reported xruns that cost MIDI or recording in each of "
                   << attempts << " attempts: this machine is too loaded to judge the tool";
    }
    for (int r = 0; r < results.size(); ++r) {
      const ::testing::TestPartResult& result = results.GetTestPartResult(r);
      ADD_FAILURE_AT(result.file_name() ? result.file_name() : "", result.line_number())
          << result.message();
    }
    EXPECT_FALSE(spoiled) << "MIDI or recording missed though the server had no xrun";
    return;
  }
}

// An onset is the first sample at or over the threshold after at least quietMs of quiet windows,
// so dips shorter than that do not split a sound. At 48000 Hz a window is 96 samples, and 50 ms is
// 25 windows. The rate must be at least 500, or the window would be 0 and never advance; a partial
// window at the end is ignored.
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
      // Needs no bounds check: the window's peak reached the threshold, so such a sample exists.
      while (std::fabs(s[first]) < threshold)
        ++first;
      onsets.push_back(first);
    }
    quiet = 0;
  }
  return onsets;
}

// Returns `from` itself when nothing reaches the threshold.
size_t LastAbove(const std::vector<float>& s, size_t from, float threshold) {
  size_t last = from;
  for (size_t i = from; i < s.size(); ++i)
    if (std::fabs(s[i]) >= threshold) last = i;
  return last;
}

bool HoleWhileSounding(const JackTestClient& recorder, const std::vector<float>& left,
                       uint32_t rate) {
  // Holes count up to 0.1 s past the last sample of at least 0.01: at 48000 Hz, sound ending at
  // 96000 makes a hole at 99000 matter and one at 101000 not.
  const size_t end = std::min(left.size(), LastAbove(left, 0, 0.01f) + rate / 10);
  const uint64_t hole = recorder.FirstHole();
  if (hole != JackTestClient::kNoHole) {
    std::printf("the recording has a hole at %.3f s; the sound ends at %.3f s\n",
                static_cast<double>(hole) / rate, static_cast<double>(end) / rate);
  }
  return hole < end;
}

// Steps back from `end` and returns the end of the last window that reaches the level, so the
// answer is only as fine as the window. From 0 to 1000 by 300 it looks at 700-1000, 400-700 and
// 100-400, leaving the first 100 samples out. The window must not be 0.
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
    // The Goertzel recurrence: one pass over the samples gives the squared magnitude at a single
    // frequency, whatever its phase.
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
    // Starting below 0 lets even silence pick the first frequency, and ties keep the lower one. An
    // empty range therefore yields 100 in the coarse pass and 99 in the fine one.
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
  // Two passes try about 1920 frequencies, where 0.1 Hz steps over the whole range would take some
  // 19000. Tones outside 99-2001 Hz cannot be returned.
  const double coarse = strongest(100, 2000, 1.0);
  return strongest(coarse - 1, coarse + 1, 0.1);
}
