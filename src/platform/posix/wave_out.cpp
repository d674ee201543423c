// The system's sound device: an RtAudio output stream (PulseAudio or PipeWire, else ALSA, else
// JACK) whose callback plays the submitted buffer in an endless loop and counts the bytes it has
// handed to the device.
//
// A host picks the sound system before StartMidi (platform/system_device.h); by default the first
// of PulseAudio, ALSA and JACK with a device is used. A JACK stream opens only at the server's
// rate, so there the callback runs the buffer through a streaming converter to that rate
// (RateConverter), and the count still advances by the 22,050 Hz bytes the converter took.
//
// The audio callback is the one hard real-time thread: it takes no lock and allocates nothing;
// it copies buffer bytes and advances an atomic count, which is the position the tick asks for,
// so a position query never waits on the device. Reset and close hand the buffer back with a
// two-flag handshake (StopReadingBuffer): the caller may free it as soon as they return.
//
// Every RtAudio call runs on one device thread, which brings the stream to the state the front
// end last asked for. The callers never wait on a sound server that stalls: an open waits at
// most kOpenDeadline (kJackOpenDeadline on JACK, which may try again) and then fails, pause and
// close do not wait at all. A failed open says why (SoundDeviceFailure). A stream whose server
// went away while it should play is opened again, on the same API, once a second until it
// plays. The device thread, the RtAudio objects and their stream live to the end of the
// process: RtAudio probes the devices (and leaks a little) on every open, so a closed stream is
// only stopped and the next open with the same format starts it again; and a library unloaded
// while playing must run nothing that joins the device's threads.
//
// Other JACK clients coming and going can spoil a JACK open: a probe client RtAudio opens is
// refused, or reads the port list while it changes. So a JACK stream is opened up to
// kJackOpenAttempts times, on the hardware's client picked by name. The device connects the
// stream's ports itself, through a client of its own, each time the stream starts: RtAudio's
// own connection fails when a patchbay has connected the new ports first, which is as good. A
// started JACK stream must also run its callback within kFirstCallbackWait: in a process with
// JACK clients of its own, libjack can hand a new client the semaphore of a client that has
// left, and that client is never run (tools/quavelox/live/live_command.cpp tells how). Closing
// it clears libjack's entry, so the next open runs.
#include <alsa/asoundlib.h>
#include <jack/jack.h>
#include <rtaudio/RtAudio.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <exception>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/driver.h"
#include "platform/posix/rate_converter.h"
#include "platform/system_device.h"

namespace {

// About 23 ms per callback at 22050 Hz; the ring is a 200 ms lap ahead of the device anyway.
constexpr unsigned int kCallbackFrames = 512;
constexpr unsigned int kStreamBuffers = 4;
// How long an open waits for a sound server before the device counts as missing.
constexpr auto kOpenDeadline = std::chrono::seconds(3);
constexpr auto kJackOpenDeadline = std::chrono::seconds(8);
constexpr int kJackOpenAttempts = 4;
constexpr auto kJackRetryPause = std::chrono::milliseconds(50);
// A healthy JACK stream's first callback comes within a period or two of its start.
constexpr auto kFirstCallbackWait = std::chrono::milliseconds(1000);
// The hardware ports' client on a JACK server; RtAudio calls each client a device.
constexpr char kJackSystemClient[] = "system";
// The stream's client: "Quavelox", or a numbered name when that is taken. Its ports are
// RtAudio's "outport 0", "outport 1".
constexpr char kStreamName[] = "Quavelox";
constexpr char kStreamPort[] = ":outport ";
// The device's own client, numbered by the process: libjack names a client's notification socket
// after it, and two clients opening under one name at once upset the server.
constexpr char kLookClientName[] = "Quavelox-look-";
// How often a failed stream that should play is opened again.
constexpr auto kRecoveryInterval = std::chrono::seconds(1);

// Preferred order: the desktop sound server first, then the raw devices.
constexpr RtAudio::Api kApiOrder[] = {RtAudio::LINUX_PULSE, RtAudio::LINUX_ALSA,
                                      RtAudio::UNIX_JACK};

// --- Shared with the audio callback.
std::atomic<const uint8_t*> loopData{nullptr};
std::atomic<uint32_t> loopBytes{0};
std::atomic<uint32_t> loopOffset{0};
std::atomic<uint32_t> bytesPlayed{0};
std::atomic<bool> inCallback{false};
std::atomic<uint32_t> callbacks{0};  // calls so far, to tell a stream that runs
std::atomic<uint32_t> frameBytes{4};
std::atomic<bool> paused{false};        // silence, and the count stands still
std::atomic<bool> streamFailed{false};  // the server went away: the callback stops its thread
// Set by the device thread while the stream is stopped; the callback then owns the converter,
// which is never destroyed: a callback may still run while the process exits.
std::atomic<bool> resampling{false};
RateConverter& converter = *new RateConverter;

// Where the callback reads the looping buffer; the converter pulls from it.
struct LoopReader {
  const uint8_t* data;
  uint32_t length;
  uint32_t offset;
  uint32_t frameBytes;
  uint32_t consumed;  // bytes taken
};

size_t PullLoop(void* user, const int16_t** frames, size_t wanted) {
  LoopReader& r = *static_cast<LoopReader*>(user);
  const size_t run = std::min<size_t>(wanted, (r.length - r.offset) / r.frameBytes);
  *frames = reinterpret_cast<const int16_t*>(r.data + r.offset);
  const auto bytes = static_cast<uint32_t>(run * r.frameBytes);
  r.offset += bytes;
  if (r.offset >= r.length) r.offset = 0;
  r.consumed += bytes;
  return run;
}

int PlayCallback(void* output, void* /*input*/, unsigned int frames, double /*streamTime*/,
                 RtAudioStreamStatus /*status*/, void* /*user*/) {
  callbacks.fetch_add(1, std::memory_order_relaxed);
  // Seq-cst store then load, paired with StopReadingBuffer's store then load: either this
  // callback sees no buffer, or the resetting thread sees it running and waits.
  inCallback.store(true);
  const uint8_t* data = loopData.load();
  uint8_t* out = static_cast<uint8_t*>(output);
  const uint32_t want = frames * frameBytes.load(std::memory_order_relaxed);
  if (!data || paused.load(std::memory_order_relaxed)) {
    std::memset(out, 0, want);
    inCallback.store(false);
    // A write that failed would fail again at once: stop the stream's thread, not spin it.
    return streamFailed.load(std::memory_order_relaxed) ? 2 : 0;
  }
  const uint32_t length = loopBytes.load(std::memory_order_relaxed);
  uint32_t offset = loopOffset.load(std::memory_order_relaxed);
  if (resampling.load(std::memory_order_relaxed)) {
    LoopReader reader{data, length, offset, frameBytes.load(std::memory_order_relaxed), 0};
    converter.Render(static_cast<int16_t*>(output), frames, PullLoop, &reader);
    loopOffset.store(reader.offset, std::memory_order_relaxed);
    bytesPlayed.fetch_add(reader.consumed, std::memory_order_relaxed);
    inCallback.store(false);
    return streamFailed.load(std::memory_order_relaxed) ? 2 : 0;
  }
  uint32_t done = 0;
  while (done < want) {
    uint32_t run = length - offset;
    if (run > want - done) run = want - done;
    std::memcpy(out + done, data + offset, run);
    done += run;
    offset += run;
    if (offset >= length) offset = 0;
  }
  loopOffset.store(offset, std::memory_order_relaxed);
  bytesPlayed.fetch_add(want, std::memory_order_relaxed);
  inCallback.store(false);
  return streamFailed.load(std::memory_order_relaxed) ? 2 : 0;
}

// Set on the device thread only, where RtAudio reports a failed start.
thread_local std::string* startError = nullptr;

// Called on the stream's thread when a write or the server fails, and on the device thread when a
// start fails. RtAudio reports a failed write as a mere warning, but the stream is dead all the
// same.
void OnStreamError(RtAudioError::Type type, const std::string& text) {
  if (type != RtAudioError::DEBUG_WARNING) streamFailed.store(true);
  if (startError && type != RtAudioError::DEBUG_WARNING && type != RtAudioError::WARNING)
    *startError = text;
}

// After this the callback no longer reads the old buffer.
void StopReadingBuffer() {
  loopData.store(nullptr);
  while (inCallback.load()) {
  }
}

// --- The device thread and what the front end asks of it.

struct Request {
  uint64_t epoch = 0;  // counts the requests; the device thread answers each in turn
  bool running = false;
  PcmWaveFormat format{};
  RtAudio::Api api = RtAudio::UNSPECIFIED;  // the only API a new stream may open on
};

// A client of the device's own beside a JACK stream, never activated, to find the stream's
// client and connect its ports. It stays as long as the stream: a client closing while others
// come and go can deadlock in libjack.
class JackLook {
 public:
  JackLook()
      : client_(jack_client_open((kLookClientName + std::to_string(getpid())).c_str(),
                                 JackNoStartServer, nullptr)) {}
  ~JackLook() {
    if (client_) jack_client_close(client_);
  }
  JackLook(const JackLook&) = delete;
  JackLook& operator=(const JackLook&) = delete;

  jack_client_t* client() const { return client_; }
  // The names of the audio ports with `flags`, in the server's order.
  std::vector<std::string> Ports(unsigned long flags) const {
    std::vector<std::string> names;
    const char** ports = jack_get_ports(client_, nullptr, JACK_DEFAULT_AUDIO_TYPE, flags);
    for (const char** p = ports; p && *p; ++p)
      names.emplace_back(*p);
    if (ports) jack_free(ports);
    return names;
  }

 private:
  jack_client_t* client_;
};

// Made once and never destroyed: the device thread waits on it to the end of the process.
struct DeviceThread {
  std::mutex mutex;
  std::condition_variable changed;
  Request wanted;           // under mutex
  uint64_t doneEpoch = 0;   // the last request carried out, under mutex
  bool doneOpen = false;    // whether it left a stream open and running
  std::string doneFailure;  // why not, when it should have
  std::string doneAdvice;   // and what a user can do about it
  bool started = false;

  // Only the device thread touches these: the RtAudio object of each API, made once, and the
  // one stream.
  RtAudio* audioOf[RtAudio::NUM_APIS] = {};
  RtAudio* streamAudio = nullptr;  // the object whose stream is open
  RtAudio::Api streamApi = RtAudio::UNSPECIFIED;
  PcmWaveFormat streamFormat{};
  uint32_t streamRate = 0;    // the device's rate: the format's, or a JACK server's own
  uint32_t streamFrames = 0;  // frames a callback, as the stream was opened
  std::string failure;        // why the last open or start failed
  std::string advice;         // the sound systems tried and what to start, after a failed open
  // A JACK stream's: the client whose playback ports it connects to, its own client, and the
  // device's client beside it.
  std::string jackDevice;
  std::string jackClient;
  std::unique_ptr<JackLook> jackLook;
};

DeviceThread& Device() {
  static DeviceThread* device = new DeviceThread;
  return *device;
}

// The format and API the host last opened with; host thread, under the front end's device lock.
PcmWaveFormat hostFormat{};
RtAudio::Api hostApi = RtAudio::UNSPECIFIED;

RtAudio::Api ApiOf(SoundApi api) {
  switch (api) {
    case SoundApi::kPulse:
      return RtAudio::LINUX_PULSE;
    case SoundApi::kAlsa:
      return RtAudio::LINUX_ALSA;
    case SoundApi::kJack:
      return RtAudio::UNIX_JACK;
    default:
      return RtAudio::UNSPECIFIED;
  }
}

bool SameFormat(const PcmWaveFormat& a, const PcmWaveFormat& b) {
  return std::memcmp(&a, &b, sizeof a) == 0;
}

// ALSA prints its configuration errors ("ALSA lib confmisc.c:855: cannot find card '0'") on
// stderr by itself; a failed open says what was tried in a line of its own instead.
void DropAlsaError(const char*, int, const char*, int, const char*, ...) {}

RtAudio* AudioOf(DeviceThread& d, RtAudio::Api api) {
  static std::once_flag quiet;
  std::call_once(quiet, [] { snd_lib_error_set_handler(&DropAlsaError); });
  if (!d.audioOf[api]) {
    try {
      d.audioOf[api] = new RtAudio(api);
      d.audioOf[api]->showWarnings(false);
    } catch (const std::exception&) {
      return nullptr;
    }
  }
  return d.audioOf[api];
}

void CloseStream(DeviceThread& d) {
  if (!d.streamAudio) return;
  try {
    if (d.streamAudio->isStreamOpen()) d.streamAudio->closeStream();
  } catch (const std::exception&) {
  }
  d.streamAudio = nullptr;
  d.jackLook.reset();
}

// The JACK client whose playback ports the stream connects to, and the server's rate: the
// hardware's client, else the first with enough playback ports. Picked by name, as RtAudio
// numbers the clients in the order of the server's port list, which changes as clients come and
// go. `*clients` lists the clients with audio ports, to tell the stream's own client from them
// later. False with d.failure.
bool PickJackDevice(DeviceThread& d, RtAudio* audio, unsigned int devices, unsigned int channels,
                    unsigned int* device, uint32_t* rate, std::vector<std::string>* clients) {
  bool found = false;
  for (unsigned int i = 0; i < devices; ++i) {
    const RtAudio::DeviceInfo info = audio->getDeviceInfo(i);
    if (!info.probed || info.preferredSampleRate == 0) {
      d.failure = "the JACK server's ports could not be read";
      return false;
    }
    clients->push_back(info.name);
    const bool better =
        !found || (info.name == kJackSystemClient && d.jackDevice != kJackSystemClient);
    if (info.outputChannels < channels || !better) continue;
    *device = i;
    *rate = info.preferredSampleRate;
    d.jackDevice = info.name;
    found = true;
  }
  if (!found) d.failure = "no JACK client has " + std::to_string(channels) + " playback ports";
  return found;
}

// Finds the client of the stream just opened, with a client of the device's own it keeps: the
// one named after kStreamName with its first port that was not among `before`. False with
// d.failure.
bool FindJackClient(DeviceThread& d, const std::vector<std::string>& before) {
  d.jackLook = std::make_unique<JackLook>();
  if (!d.jackLook->client()) {
    d.failure = "the JACK server refused a client";
    return false;
  }
  std::vector<std::string> found;
  const std::string first = std::string(kStreamPort) + "0";
  for (const std::string& port : d.jackLook->Ports(JackPortIsOutput)) {
    const size_t colon = port.find(':');
    const std::string client = port.substr(0, colon);
    if (colon == std::string::npos || port.compare(colon, std::string::npos, first) != 0 ||
        client.rfind(kStreamName, 0) != 0 ||
        std::find(before.begin(), before.end(), client) != before.end()) {
      continue;
    }
    found.push_back(client);
  }
  if (found.size() != 1) {
    d.failure = found.empty() ? "the stream's JACK ports were not found"
                              : "another stream opened on the JACK server at the same moment";
    return false;
  }
  d.jackClient = found[0];
  return true;
}

// Connects the stream's ports to the device's playback ports, one to one; a connection that is
// there already counts. False with d.failure.
bool ConnectJackStream(DeviceThread& d) {
  if (!d.jackLook || !d.jackLook->client()) {
    d.failure = "the JACK server refused a client";
    return false;
  }
  const JackLook& look = *d.jackLook;
  std::vector<std::string> playback;
  for (const std::string& port : look.Ports(JackPortIsInput)) {
    if (port.rfind(d.jackDevice + ":", 0) == 0) playback.push_back(port);
  }
  for (unsigned int i = 0; i < d.streamFormat.channels; ++i) {
    const std::string from = d.jackClient + kStreamPort + std::to_string(i);
    const int result =
        i < playback.size() ? jack_connect(look.client(), from.c_str(), playback[i].c_str()) : -1;
    if (result != 0 && result != EEXIST) {
      d.failure = "the JACK server did not connect " + from + " to " +
                  (i < playback.size() ? playback[i] : d.jackDevice);
      return false;
    }
  }
  return true;
}

// Opens a stream on `api`; false with d.failure.
bool OpenOn(DeviceThread& d, RtAudio* audio, RtAudio::Api api, const PcmWaveFormat& format) {
  try {
    const unsigned int devices = audio->getDeviceCount();
    if (devices == 0) {
      d.failure = api == RtAudio::UNIX_JACK     ? "the JACK server could not be reached, or it has "
                                                  "no audio ports"
                  : api == RtAudio::LINUX_PULSE ? "no server could be reached"
                                                : "no output device";
      return false;
    }
    RtAudio::StreamParameters params;
    params.nChannels = format.channels;
    params.firstChannel = 0;
    RtAudio::StreamOptions options;
    options.numberOfBuffers = kStreamBuffers;
    options.streamName = kStreamName;
    // A JACK stream opens at the server's rate or not at all.
    uint32_t rate = format.samplesPerSecond;
    std::vector<std::string> clients;
    if (api != RtAudio::UNIX_JACK) {
      params.deviceId = audio->getDefaultOutputDevice();
    } else if (!PickJackDevice(d, audio, devices, format.channels, &params.deviceId, &rate,
                               &clients)) {
      return false;
    } else {
      options.flags |= RTAUDIO_JACK_DONT_CONNECT;
    }
    unsigned int frames = kCallbackFrames;
    audio->openStream(&params, nullptr, RTAUDIO_SINT16, rate, &frames, &PlayCallback, nullptr,
                      &options, &OnStreamError);
    if (!audio->isStreamOpen()) {
      d.failure = "the stream did not open";
      return false;
    }
    if (api == RtAudio::UNIX_JACK && !FindJackClient(d, clients)) {
      audio->closeStream();
      d.jackLook.reset();
      return false;
    }
    d.streamAudio = audio;
    d.streamApi = api;
    d.streamFormat = format;
    d.streamRate = rate;
    d.streamFrames = frames;
    return true;
  } catch (const std::exception& e) {
    d.failure = std::string("the stream did not open (") + e.what() + ")";
    try {
      if (audio->isStreamOpen()) audio->closeStream();
    } catch (const std::exception&) {
    }
    d.jackLook.reset();
  }
  return false;
}

// Readies the callback's converter for a stream that is about to start: its history is silence.
bool PrepareConversion(const DeviceThread& d) {
  const bool convert = d.streamRate != d.streamFormat.samplesPerSecond;
  resampling.store(false);
  if (!convert) {
    converter.Stop();
    return true;
  }
  if (!converter.Start(d.streamFormat.samplesPerSecond, d.streamRate, d.streamFormat.channels,
                       d.streamFrames)) {
    return false;
  }
  resampling.store(true);
  return true;
}

// RtAudio closes a JACK stream itself, on a thread of its own, when the server shuts it out.
bool ClosedByServer(const DeviceThread& d) {
  return d.streamAudio && !d.streamAudio->isStreamOpen();
}

// Whether the callback has run since it had run `before` times, waiting up to `limit`.
bool CallbackRuns(uint32_t before, std::chrono::milliseconds limit) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (callbacks.load() == before) {
    if (std::chrono::steady_clock::now() >= end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

// Starts the open stream; true when it runs. One that does not is closed, with d.failure.
bool StartStream(DeviceThread& d) {
  if (d.streamAudio->isStreamRunning()) return true;
  if (!PrepareConversion(d)) {
    d.failure = "the converter to the server's rate did not start";
    CloseStream(d);
    return false;
  }
  std::string error;
  startError = &error;
  const uint32_t before = callbacks.load();
  try {
    d.streamAudio->startStream();
  } catch (const std::exception& e) {
    error = e.what();
  }
  startError = nullptr;
  // With an error callback RtAudio reports a failed start there rather than by throwing.
  if (!d.streamAudio->isStreamRunning()) {
    d.failure = "the stream did not start" + (error.empty() ? "" : " (" + error + ")");
    CloseStream(d);
    return false;
  }
  if (d.streamApi == RtAudio::UNIX_JACK) {
    bool runs = ConnectJackStream(d);
    if (runs && !CallbackRuns(before, kFirstCallbackWait)) {
      d.failure = "the JACK server never ran the stream";
      runs = false;
    }
    if (!runs) {
      CloseStream(d);
      return false;
    }
  }
  return true;
}

const char* ApiName(RtAudio::Api api) {
  switch (api) {
    case RtAudio::LINUX_PULSE:
      return "PulseAudio";
    case RtAudio::LINUX_ALSA:
      return "ALSA";
    case RtAudio::UNIX_JACK:
      return "JACK";
    default:
      return "the sound system";
  }
}

// What a user can do when `api` has no device.
const char* ApiRemedy(RtAudio::Api api) {
  switch (api) {
    case RtAudio::LINUX_PULSE:
      return "start PulseAudio or PipeWire (pulseaudio --start)";
    case RtAudio::LINUX_ALSA:
      return "give ALSA a sound card (aplay -l lists them)";
    case RtAudio::UNIX_JACK:
      return "start a JACK server (jackd -d alsa)";
    default:
      return "";
  }
}

// Opens and starts a stream on the first of the APIs (only `only`, unless UNSPECIFIED) that has
// a device; false with d.failure, the one API's reason, or each API's when several were tried,
// and d.advice, the line a user reads on what to do.
bool OpenStream(DeviceThread& d, const PcmWaveFormat& format, RtAudio::Api only) {
  std::vector<RtAudio::Api> compiled;
  RtAudio::getCompiledApi(compiled);
  d.failure = "the sound system is not available in this build of RtAudio";
  std::string tried, remedies;
  int triedCount = 0;
  for (RtAudio::Api api : kApiOrder) {
    bool present = only == RtAudio::UNSPECIFIED || api == only;
    bool compiledIn = false;
    for (RtAudio::Api c : compiled)
      compiledIn = compiledIn || c == api;
    present = present && compiledIn;
    RtAudio* audio = present ? AudioOf(d, api) : nullptr;
    if (!audio) continue;
    const int attempts = api == RtAudio::UNIX_JACK ? kJackOpenAttempts : 1;
    for (int attempt = 1; attempt <= attempts; ++attempt) {
      if (attempt > 1) std::this_thread::sleep_for(kJackRetryPause);
      streamFailed.store(false);
      if (OpenOn(d, audio, api, format) && StartStream(d)) return true;
    }
    if (attempts > 1) d.failure += "; tried " + std::to_string(attempts) + " times";
    tried += std::string(tried.empty() ? "" : ", ") + ApiName(api) + " (" + d.failure + ")";
    remedies += std::string(remedies.empty() ? "" : ", or ") + ApiRemedy(api);
    ++triedCount;
  }
  if (triedCount > 1) d.failure = "tried " + tried;
  d.advice = "no sound output: " + (triedCount == 0 ? d.failure : "tried " + tried) +
             (remedies.empty() ? "" : "; " + remedies + ", and try again");
  return false;
}

// Brings the stream to `r`; true when it is open and running, else false with d.failure. A
// stream that must be opened again comes from `api` (any, when UNSPECIFIED).
bool CarryOut(DeviceThread& d, const Request& r, RtAudio::Api api) {
  if (!r.running) {
    try {
      if (d.streamAudio && d.streamAudio->isStreamRunning()) d.streamAudio->abortStream();
    } catch (const std::exception&) {
    }
    return false;
  }
  // A failed stream, or one of another format or API, makes way for a new one.
  if (ClosedByServer(d)) {
    d.streamAudio = nullptr;
    d.jackLook.reset();
  }
  if (d.streamAudio && (streamFailed.load() || !SameFormat(d.streamFormat, r.format) ||
                        (api != RtAudio::UNSPECIFIED && api != d.streamApi))) {
    CloseStream(d);
  }
  streamFailed.store(false);
  // A stopped stream plays again; one that won't makes way for a new one.
  if (d.streamAudio && StartStream(d)) return true;
  return OpenStream(d, r.format, api);
}

void RunDeviceThread() {
  DeviceThread& d = Device();
  std::unique_lock<std::mutex> lock(d.mutex);
  for (;;) {
    if (!d.changed.wait_for(lock, kRecoveryInterval,
                            [&] { return d.wanted.epoch != d.doneEpoch; })) {
      // A stream that should play but failed (its server restarted, say) gets a new one from
      // the same API; the front end's count and buffer carry on.
      const bool lost = d.streamAudio ? streamFailed.load() || ClosedByServer(d)
                                      : d.streamApi != RtAudio::UNSPECIFIED;
      if (!d.wanted.running || !lost) continue;
      const Request r = d.wanted;
      const RtAudio::Api api = d.streamApi;
      lock.unlock();
      CarryOut(d, r, api);
      lock.lock();
      continue;
    }
    const Request r = d.wanted;
    lock.unlock();
    const bool open = CarryOut(d, r, r.api);
    lock.lock();
    d.doneEpoch = r.epoch;
    d.doneOpen = open;
    d.doneFailure = open || !r.running ? std::string() : d.failure;
    d.doneAdvice = open || !r.running ? std::string() : d.advice;
    d.changed.notify_all();
  }
}

// Records what the stream should do and wakes the device thread; the epoch of the request.
// Throws std::system_error when the device thread can't be started.
uint64_t Ask(bool running, const PcmWaveFormat& format, RtAudio::Api api) {
  DeviceThread& d = Device();
  std::lock_guard<std::mutex> lock(d.mutex);
  if (!d.started) {
    std::thread(RunDeviceThread).detach();  // lives to the end of the process
    d.started = true;
  }
  d.wanted = {d.wanted.epoch + 1, running, format, api};
  d.changed.notify_all();
  return d.wanted.epoch;
}

// --- The driver.

uint32_t PosixOpen(const PcmWaveFormat& format) {
  StopReadingBuffer();
  bytesPlayed.store(0);
  loopOffset.store(0);
  frameBytes.store(format.blockAlign);
  paused.store(false);
  hostFormat = format;
  hostApi = ApiOf(SelectedSoundApi());
  uint64_t epoch;
  try {
    epoch = Ask(true, format, hostApi);
  } catch (const std::exception&) {
    return kWaveOutNoDriver;
  }
  DeviceThread& d = Device();
  std::unique_lock<std::mutex> lock(d.mutex);
  const auto deadline = hostApi == RtAudio::UNIX_JACK ? kJackOpenDeadline : kOpenDeadline;
  const bool answered = d.changed.wait_for(lock, deadline, [&] { return d.doneEpoch >= epoch; });
  if (answered && d.doneOpen) return kWaveOutOk;
  const std::string failure =
      answered ? d.doneFailure
               : "the sound server did not answer within " +
                     std::to_string(std::chrono::seconds(deadline).count()) + " s";
  const std::string advice = answered ? d.doneAdvice : "no sound output: " + failure;
  lock.unlock();
  NoteSoundDeviceFailure(failure.c_str());
  NoteSoundDeviceAdvice(advice.c_str());
  // Nothing is to play: whenever a stalled server answers, the stream stops again.
  Ask(false, format, hostApi);
  return kWaveOutNoDriver;
}

uint32_t PosixWrite(WaveHeader* header) {
  StopReadingBuffer();
  loopOffset.store(0);
  loopBytes.store(header->bufferLength);
  loopData.store(header->data);
  MarkWaveHeaderQueued(header);
  return kWaveOutOk;
}

uint32_t PosixPosition(uint32_t* bytes) {
  *bytes = bytesPlayed.load(std::memory_order_relaxed);
  return kWaveOutOk;
}

// The device thread was started by the open before; these never throw.
uint32_t PosixPause() {
  if (!paused.exchange(true)) Ask(false, hostFormat, hostApi);
  return kWaveOutOk;
}

uint32_t PosixRestart() {
  if (paused.exchange(false)) Ask(true, hostFormat, hostApi);
  return kWaveOutOk;
}

void PosixReset() {
  StopReadingBuffer();
  loopOffset.store(0);
  bytesPlayed.store(0);
}

void PosixClose() {
  StopReadingBuffer();
  paused.store(false);
  bytesPlayed.store(0);
  Ask(false, hostFormat, hostApi);
}

}  // namespace

const WaveOutDriver systemWaveOut = {PosixOpen,  MarkWaveHeaderPrepared, PosixWrite, PosixPosition,
                                     PosixPause, PosixRestart,           PosixReset, PosixClose};
