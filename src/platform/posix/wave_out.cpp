// The real sound device: an RtAudio output stream on the system's default output (PulseAudio
// or PipeWire, else ALSA, else JACK) whose callback plays the submitted buffer in an endless
// loop and counts the bytes it has handed to the device.
//
// The audio callback is the one hard real-time thread: it takes no lock and allocates
// nothing, it only copies buffer bytes and advances an atomic count. Reset and close hand the
// buffer back with a two-flag handshake (see StopReadingBuffer), so the caller may free it
// as soon as they return.
#include <rtaudio/RtAudio.h>

#include <atomic>
#include <cstring>
#include <exception>
#include <memory>

#include "platform/driver.h"

namespace {

// About 23 ms per callback at 22050 Hz; the ring is a 200 ms lap ahead of the device anyway.
constexpr unsigned int kCallbackFrames = 512;
constexpr unsigned int kStreamBuffers = 4;

// Preferred order: the desktop sound server first, then the raw devices.
constexpr RtAudio::Api kApiOrder[] = {RtAudio::LINUX_PULSE, RtAudio::LINUX_ALSA,
                                      RtAudio::UNIX_JACK};

std::unique_ptr<RtAudio> audio;  // touched only by the front end, under its device mutex
bool paused = false;
uint32_t frameBytes = 4;

// Shared with the callback.
std::atomic<const uint8_t*> loopData{nullptr};
std::atomic<uint32_t> loopBytes{0};
std::atomic<uint32_t> loopOffset{0};
std::atomic<uint32_t> bytesPlayed{0};
std::atomic<bool> inCallback{false};
std::atomic<uint32_t> callbackFrameBytes{4};

int PlayCallback(void* output, void* /*input*/, unsigned int frames, double /*streamTime*/,
                 RtAudioStreamStatus /*status*/, void* /*user*/) {
  // Seq-cst store then load, paired with StopReadingBuffer's store then load: either this
  // callback sees no buffer, or the resetting thread sees it running and waits.
  inCallback.store(true);
  const uint8_t* data = loopData.load();
  uint8_t* out = static_cast<uint8_t*>(output);
  uint32_t want = frames * callbackFrameBytes.load(std::memory_order_relaxed);
  if (!data) {
    std::memset(out, 0, want);
    inCallback.store(false);
    return 0;
  }
  uint32_t length = loopBytes.load(std::memory_order_relaxed);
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
  return 0;
}

void IgnoreStreamError(RtAudioError::Type /*type*/, const std::string& /*text*/) {}

// After this the callback no longer reads the old buffer.
void StopReadingBuffer() {
  loopData.store(nullptr);
  while (inCallback.load()) {
  }
}

bool TryOpen(RtAudio::Api api, const PcmWaveFormat& format) {
  try {
    auto candidate = std::make_unique<RtAudio>(api);
    candidate->showWarnings(false);
    if (candidate->getDeviceCount() == 0) return false;
    RtAudio::StreamParameters params;
    params.deviceId = candidate->getDefaultOutputDevice();
    params.nChannels = format.channels;
    params.firstChannel = 0;
    RtAudio::StreamOptions options;
    options.numberOfBuffers = kStreamBuffers;
    options.streamName = "Quavelox";
    unsigned int frames = kCallbackFrames;
    candidate->openStream(&params, nullptr, RTAUDIO_SINT16, format.samplesPerSecond, &frames,
                          &PlayCallback, nullptr, &options, &IgnoreStreamError);
    candidate->startStream();
    audio = std::move(candidate);
    return true;
  } catch (const std::exception&) {
    return false;
  }
}

uint32_t PosixOpen(const PcmWaveFormat& format) {
  StopReadingBuffer();
  bytesPlayed.store(0);
  loopOffset.store(0);
  frameBytes = format.blockAlign;
  callbackFrameBytes.store(frameBytes);
  paused = false;
  std::vector<RtAudio::Api> compiled;
  RtAudio::getCompiledApi(compiled);
  for (RtAudio::Api api : kApiOrder) {
    bool present = false;
    for (RtAudio::Api c : compiled)
      present = present || c == api;
    if (present && TryOpen(api, format)) return kWaveOutOk;
  }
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
  if (!audio) return kWaveOutInvalidHandle;
  *bytes = bytesPlayed.load(std::memory_order_relaxed);
  return kWaveOutOk;
}

uint32_t PosixPause() {
  if (paused) return kWaveOutOk;
  try {
    audio->abortStream();
  } catch (const std::exception&) {
    return kWaveOutError;
  }
  paused = true;
  return kWaveOutOk;
}

uint32_t PosixRestart() {
  if (!paused) return kWaveOutOk;
  try {
    audio->startStream();
  } catch (const std::exception&) {
    return kWaveOutError;
  }
  paused = false;
  return kWaveOutOk;
}

void PosixReset() {
  StopReadingBuffer();
  loopOffset.store(0);
  bytesPlayed.store(0);
}

void PosixClose() {
  StopReadingBuffer();
  try {
    if (audio->isStreamOpen()) audio->closeStream();
  } catch (const std::exception&) {
  }
  audio.reset();
  bytesPlayed.store(0);
}

}  // namespace

const WaveOutDriver systemWaveOut = {PosixOpen,  MarkWaveHeaderPrepared, PosixWrite, PosixPosition,
                                     PosixPause, PosixRestart,           PosixReset, PosixClose};
