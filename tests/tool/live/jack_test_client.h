// A JACK client for the live tests, on the server's own frame clock: a MIDI output that sends each
// queued message at the start of the next cycle and records that cycle's first frame, and two
// audio inputs that record what reaches them, sample by sample, indexed by frame. A latency is
// then the distance in frames between a message sent and the sound it started, which the dummy
// backend keeps exact however loaded the machine is. Its process callback neither locks nor
// allocates, as a real-time callback must.
#pragma once

#include <jack/jack.h>

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

struct SentMessage {
  std::vector<uint8_t> bytes;
  uint64_t frame;  // the frame it left at: a cycle's first, or SendAt's own
};

class JackTestClient {
 public:
  // Records up to `seconds` of audio from when Record is called.
  explicit JackTestClient(double seconds = 20.0);
  ~JackTestClient();

  // Opens `name` on the server JACK_DEFAULT_SERVER names, with "midi_out", "in_left" and
  // "in_right". False with `*error` when there is no server.
  bool Open(const std::string& name, std::string* error);
  uint32_t SampleRate() const;

  bool Connect(const std::string& from, const std::string& to);
  // Whether the port `from` is connected to `to`.
  bool Connected(const std::string& from, const std::string& to) const;
  std::string MidiOut() const { return name_ + ":midi_out"; }
  std::string InLeft() const { return name_ + ":in_left"; }
  std::string InRight() const { return name_ + ":in_right"; }

  // Starts recording from the next cycle on.
  void Record();
  // Queues a message of up to kMaxMessageBytes; it leaves at the start of the next cycle. At most
  // kMaxMessages over the client's life; only one thread sends.
  void Send(const std::vector<uint8_t>& bytes);
  // Queues a message for the frame `frame` after the phrase's base: the first cycle this client
  // runs in freewheel mode (Freewheel), where every cycle runs and none is late. In the order of
  // their frames, after any Send.
  void SendAt(const std::vector<uint8_t>& bytes, uint64_t frame);
  // Turns the server's freewheel mode on or off.
  bool Freewheel(bool on);
  // The phrase's base frame, once set (else kNoBase).
  static constexpr uint64_t kNoBase = UINT64_MAX;
  uint64_t Base() const { return base_.load(); }
  // Samples of the left channel recorded so far.
  size_t Recorded() const { return recorded_.load(); }
  // Waits for every queued message to have been sent; false after `seconds`.
  bool WaitSent(double seconds = 5.0);

  std::vector<SentMessage> Sent();
  // The left channel recorded so far; sample i is frame RecordStart() + i.
  std::vector<float> Left();
  uint64_t RecordStart() const { return recordStart_.load(); }
  bool ServerGone() const { return gone_.load(); }
  // Xruns the server reported since Open.
  uint32_t Xruns() const { return xruns_.load(); }
  // Where the recording's first hole (a cycle this client was not run in while it recorded)
  // begins, in samples; kNoHole when there is none.
  static constexpr uint64_t kNoHole = UINT64_MAX;
  uint64_t FirstHole() const { return firstHole_.load(); }

 private:
  static int Process(jack_nframes_t frames, void* self);

  std::string name_;
  jack_client_t* client_ = nullptr;
  jack_port_t* midiOut_ = nullptr;
  jack_port_t* inLeft_ = nullptr;
  jack_port_t* inRight_ = nullptr;

  static constexpr size_t kMaxMessages = 256;
  static constexpr size_t kMaxMessageBytes = 16;
  struct Slot {
    std::array<uint8_t, kMaxMessageBytes> bytes;
    size_t length;
    uint64_t frame;  // written by the process callback when it sends the message
    uint64_t after;  // SendAt's frame after the base; kNow for the next cycle
  };
  static constexpr uint64_t kNow = UINT64_MAX;
  // One sender thread fills slots up to queued_; the process callback sends them up to sent_.
  std::vector<Slot> slots_ = std::vector<Slot>(kMaxMessages);
  std::atomic<size_t> queued_{0};
  std::atomic<size_t> sent_{0};

  std::vector<float> left_;
  std::atomic<size_t> recorded_{0};  // samples of left_ written, up to the latest cycle
  std::atomic<bool> recording_{false};
  std::atomic<bool> startRecording_{false};
  std::atomic<uint64_t> recordStart_{0};
  std::atomic<bool> gone_{false};
  std::atomic<uint32_t> xruns_{0};
  std::atomic<uint64_t> firstHole_{kNoHole};
  std::atomic<bool> freewheeling_{false};
  std::atomic<uint64_t> base_{kNoBase};
  uint64_t lastCycle_ = 0;  // the process callback's own
  bool cycled_ = false;
};

// Runs `attempt`, a test's body on the server JACK_DEFAULT_SERVER names, which sets `*spoiled`
// when the tool did not receive every message it was sent or the recorder missed cycles, again
// while that happens in an attempt in which the server reported an xrun, at most `attempts` times
// in all. On a machine too loaded for the server to keep time (a virtual machine over its CPU
// quota stops for up to 100 ms, real-time threads and all) a client misses cycles: the MIDI sent
// to it in them is lost, a recording gets a hole, which says nothing of the tool. The failures of
// an attempt spoiled that way are dropped; those of the last attempt count, and so does one
// spoiled with no xrun. When xruns spoil every attempt the test is skipped, saying so.
void UntilUndisturbed(const std::function<void(bool* spoiled)>& attempt, int attempts = 5);

// Sound analysis of a recording at `rate`.
struct Onset {
  size_t sample;  // first sample of the sound
};
// Where sound starts after at least `quietMs` of quiet: 2 ms windows whose peak passes
// `threshold`. The default outlasts the few periods a JACK server on a starved machine can drop
// (a client that did not finish its cycle plays nothing then).
std::vector<size_t> Onsets(const std::vector<float>& s, uint32_t rate, float threshold,
                           double quietMs = 100.0);
// The end of the last `window`-sample stretch before `end` whose peak reaches `level`: where a
// sound's final fall below `level` began.
size_t LastLoud(const std::vector<float>& s, size_t from, size_t end, size_t window, double level);
// The last sample whose magnitude passes `threshold` at or after `from`; `from` when none does.
size_t LastAbove(const std::vector<float>& s, size_t from, float threshold);
// Whether `recorder` missed a cycle within `left` (its recording at `rate`) before the sound in
// it died away: the graph may skip a cycle when a client leaves it, after the sound.
bool HoleWhileSounding(const JackTestClient& recorder, const std::vector<float>& left,
                       uint32_t rate);
// The strongest frequency in 100..2000 Hz over `count` samples from `from`, to 0.1 Hz.
double StrongestFrequency(const std::vector<float>& s, uint32_t rate, size_t from, size_t count);
double Peak(const std::vector<float>& s, size_t from, size_t count);
