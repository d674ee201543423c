// The system's sound device: an RtAudio output stream (PulseAudio or PipeWire, else ALSA, else
// JACK) whose callback plays the submitted buffer in an endless loop and counts the bytes it has
// handed to the device.
//
// The audio callback is the one hard real-time thread: it takes no lock and allocates nothing;
// it copies buffer bytes and advances an atomic count, which is the position the tick asks for,
// so a position query never waits on the device. Reset and close hand the buffer back with a
// two-flag handshake (StopReadingBuffer): the caller may free it as soon as they return.
//
// Every RtAudio call runs on one device thread, which brings the stream to the state the front
// end last asked for. The callers never wait on a sound server that stalls: an open waits at
// most kOpenDeadline and then fails, pause and close do not wait at all. A stream whose server
// went away while it should play is opened again, on the same API, once a second until it
// plays. The device thread, the RtAudio objects and their stream live to the end of the
// process: RtAudio probes the devices (and leaks a little) on every open, so a closed stream is
// only stopped and the next open with the same format starts it again; and a library unloaded
// while playing must run nothing that joins the device's threads.
#include <rtaudio/RtAudio.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <exception>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/driver.h"

namespace {

// About 23 ms per callback at 22050 Hz; the ring is a 200 ms lap ahead of the device anyway.
constexpr unsigned int kCallbackFrames = 512;
constexpr unsigned int kStreamBuffers = 4;
// How long an open waits for a sound server before the device counts as missing.
constexpr auto kOpenDeadline = std::chrono::seconds(3);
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
std::atomic<uint32_t> frameBytes{4};
std::atomic<bool> paused{false};        // silence, and the count stands still
std::atomic<bool> streamFailed{false};  // the server went away: the callback stops its thread

int PlayCallback(void* output, void* /*input*/, unsigned int frames, double /*streamTime*/,
                 RtAudioStreamStatus /*status*/, void* /*user*/) {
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

// Called on the stream's thread when a write or the server fails. RtAudio reports a failed
// write as a mere warning, but the stream is dead all the same.
void OnStreamError(RtAudioError::Type type, const std::string& /*text*/) {
  if (type != RtAudioError::DEBUG_WARNING) streamFailed.store(true);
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
};

// Made once and never destroyed: the device thread waits on it to the end of the process.
struct DeviceThread {
  std::mutex mutex;
  std::condition_variable changed;
  Request wanted;          // under mutex
  uint64_t doneEpoch = 0;  // the last request carried out, under mutex
  bool doneOpen = false;   // whether it left a stream open and running
  bool started = false;

  // Only the device thread touches these: the RtAudio object of each API, made once, and the
  // one stream.
  RtAudio* audioOf[RtAudio::NUM_APIS] = {};
  RtAudio* streamAudio = nullptr;  // the object whose stream is open
  RtAudio::Api streamApi = RtAudio::UNSPECIFIED;
  PcmWaveFormat streamFormat{};
};

DeviceThread& Device() {
  static DeviceThread* device = new DeviceThread;
  return *device;
}

// The format the host last opened with; host thread, under the front end's device lock.
PcmWaveFormat hostFormat{};

bool SameFormat(const PcmWaveFormat& a, const PcmWaveFormat& b) {
  return std::memcmp(&a, &b, sizeof a) == 0;
}

RtAudio* AudioOf(DeviceThread& d, RtAudio::Api api) {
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
}

// Opens a stream on the first of the APIs (only `only`, unless UNSPECIFIED) that has a device.
bool OpenStream(DeviceThread& d, const PcmWaveFormat& format, RtAudio::Api only) {
  std::vector<RtAudio::Api> compiled;
  RtAudio::getCompiledApi(compiled);
  for (RtAudio::Api api : kApiOrder) {
    bool present = only == RtAudio::UNSPECIFIED || api == only;
    bool compiledIn = false;
    for (RtAudio::Api c : compiled)
      compiledIn = compiledIn || c == api;
    present = present && compiledIn;
    RtAudio* audio = present ? AudioOf(d, api) : nullptr;
    if (!audio) continue;
    try {
      if (audio->getDeviceCount() == 0) continue;
      RtAudio::StreamParameters params;
      params.deviceId = audio->getDefaultOutputDevice();
      params.nChannels = format.channels;
      params.firstChannel = 0;
      RtAudio::StreamOptions options;
      options.numberOfBuffers = kStreamBuffers;
      options.streamName = "Quavelox";
      unsigned int frames = kCallbackFrames;
      audio->openStream(&params, nullptr, RTAUDIO_SINT16, format.samplesPerSecond, &frames,
                        &PlayCallback, nullptr, &options, &OnStreamError);
      if (!audio->isStreamOpen()) continue;
      d.streamAudio = audio;
      d.streamApi = api;
      d.streamFormat = format;
      return true;
    } catch (const std::exception&) {
      try {
        if (audio->isStreamOpen()) audio->closeStream();
      } catch (const std::exception&) {
      }
    }
  }
  return false;
}

// Brings the stream to `r`; true when it is open and running. A stream that must be opened
// again comes from `api` (any, when UNSPECIFIED).
bool CarryOut(DeviceThread& d, const Request& r, RtAudio::Api api = RtAudio::UNSPECIFIED) {
  if (!r.running) {
    try {
      if (d.streamAudio && d.streamAudio->isStreamRunning()) d.streamAudio->abortStream();
    } catch (const std::exception&) {
    }
    return false;
  }
  // A failed stream, or one of another format, makes way for a new one.
  if (d.streamAudio && (streamFailed.load() || !SameFormat(d.streamFormat, r.format))) {
    CloseStream(d);
  }
  streamFailed.store(false);
  if (!d.streamAudio && !OpenStream(d, r.format, api)) return false;
  try {
    if (!d.streamAudio->isStreamRunning()) d.streamAudio->startStream();
  } catch (const std::exception&) {
  }
  // With an error callback RtAudio reports a failed start there rather than by throwing.
  if (!d.streamAudio->isStreamRunning()) {
    CloseStream(d);
    return false;
  }
  return true;
}

void RunDeviceThread() {
  DeviceThread& d = Device();
  std::unique_lock<std::mutex> lock(d.mutex);
  for (;;) {
    if (!d.changed.wait_for(lock, kRecoveryInterval,
                            [&] { return d.wanted.epoch != d.doneEpoch; })) {
      // A stream that should play but failed (its server restarted, say) gets a new one from
      // the same API; the front end's count and buffer carry on.
      const bool lost = d.streamAudio ? streamFailed.load() : d.streamApi != RtAudio::UNSPECIFIED;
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
    const bool open = CarryOut(d, r);
    lock.lock();
    d.doneEpoch = r.epoch;
    d.doneOpen = open;
    d.changed.notify_all();
  }
}

// Records what the stream should do and wakes the device thread; the epoch of the request.
// Throws std::system_error when the device thread can't be started.
uint64_t Ask(bool running, const PcmWaveFormat& format) {
  DeviceThread& d = Device();
  std::lock_guard<std::mutex> lock(d.mutex);
  if (!d.started) {
    std::thread(RunDeviceThread).detach();  // lives to the end of the process
    d.started = true;
  }
  d.wanted = {d.wanted.epoch + 1, running, format};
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
  uint64_t epoch;
  try {
    epoch = Ask(true, format);
  } catch (const std::exception&) {
    return kWaveOutNoDriver;
  }
  DeviceThread& d = Device();
  std::unique_lock<std::mutex> lock(d.mutex);
  const bool answered =
      d.changed.wait_for(lock, kOpenDeadline, [&] { return d.doneEpoch >= epoch; });
  if (answered && d.doneOpen) return kWaveOutOk;
  lock.unlock();
  // Nothing is to play: whenever a stalled server answers, the stream stops again.
  Ask(false, format);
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
  if (!paused.exchange(true)) Ask(false, hostFormat);
  return kWaveOutOk;
}

uint32_t PosixRestart() {
  if (paused.exchange(false)) Ask(true, hostFormat);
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
  Ask(false, hostFormat);
}

}  // namespace

const WaveOutDriver systemWaveOut = {PosixOpen,  MarkWaveHeaderPrepared, PosixWrite, PosixPosition,
                                     PosixPause, PosixRestart,           PosixReset, PosixClose};
