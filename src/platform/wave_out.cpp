// The wave-out front end: one device slot, handle and argument checks.
#include "platform/wave_out.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <mutex>
#include <string>
#include <utility>

#include "platform/driver.h"
#include "platform/system_device.h"

namespace {

std::atomic<SoundApi> selectedSoundApi{SoundApi::kAny};

// The one open device. Handles count up so a closed device's handle never matches again.
// deviceMutex serialises open, close and the control calls; the position query takes no lock
// (the tick asks it while the host may be closing a device that is slow to let go), so the
// handle, the driver and the format it needs are atomics, published by open with the handle
// last and withdrawn by close with the handle first.
std::mutex deviceMutex;
std::atomic<const WaveOutDriver*> openDriver{nullptr};
std::atomic<WaveOutHandle> openHandle{0};
// Needs no atomic, as it is touched only in WaveOutOpen under deviceMutex.
WaveOutHandle lastHandle = 0;
// This and the byte rate start above zero because WaveOutGetPosition divides by them;
// SupportedFormat keeps zero out of what open stores later.
std::atomic<uint32_t> openBlockAlign{4};
std::atomic<uint32_t> openBytesPerSecond{1};

// Why the last open of the system device failed; set by its backend during the open.
std::mutex failureMutex;
char failureText[512] = "";
std::string adviceText;  // guarded by failureMutex

constexpr uint32_t kMinRate = 8000;
constexpr uint32_t kMaxRate = 96000;

// The derived fields must agree with the basic ones, since positions are converted with them. At
// 22,050 Hz in stereo, blockAlign must be 4 and averageBytesPerSecond 88,200.
bool SupportedFormat(const PcmWaveFormat& f) {
  return f.formatTag == kWaveFormatPcm && (f.channels == 1 || f.channels == 2) &&
         f.bitsPerSample == 16 && f.blockAlign == f.channels * 2 &&
         f.samplesPerSecond >= kMinRate && f.samplesPerSecond <= kMaxRate &&
         f.averageBytesPerSecond == f.samplesPerSecond * f.blockAlign;
}

bool IsOpen(WaveOutHandle handle) {
  // openHandle is 0 while nothing is open, so without the first test a caller's 0 would match it.
  return handle != 0 && handle == openHandle.load() && openDriver.load();
}

}  // namespace

void SelectSoundApi(SoundApi api) {
  selectedSoundApi.store(api);
}

SoundApi SelectedSoundApi() {
  return selectedSoundApi.load();
}

std::string SoundDeviceFailure() {
  std::lock_guard<std::mutex> lock(failureMutex);
  return failureText;
}

void NoteSoundDeviceFailure(const char* text) {
  std::lock_guard<std::mutex> lock(failureMutex);
  const size_t length = std::min(std::strlen(text), sizeof failureText - 1);
  std::memcpy(failureText, text, length);
  failureText[length] = '\0';
}

void NoteSoundDeviceAdvice(const char* text) {
  std::lock_guard<std::mutex> lock(failureMutex);
  adviceText = text;
}

std::string TakeSoundDeviceAdvice() {
  std::lock_guard<std::mutex> lock(failureMutex);
  return std::exchange(adviceText, std::string());
}

uint32_t WaveOutOpen(const WaveOutDriver& driver, WaveOutHandle* handle, uint32_t deviceId,
                     const PcmWaveFormat* format) {
  if (!handle) return kWaveOutInvalidParam;
  *handle = 0;
  if (!format) return kWaveOutInvalidParam;
  if (deviceId != kWaveOutDefaultDevice && deviceId != 0) return kWaveOutBadDevice;
  if (!SupportedFormat(*format)) return kWaveOutBadFormat;
  std::lock_guard<std::mutex> lock(deviceMutex);
  if (openDriver.load()) return kWaveOutAllocated;
  NoteSoundDeviceFailure("");
  NoteSoundDeviceAdvice("");
  uint32_t result = driver.open(*format);
  if (result != kWaveOutOk) return result;
  openBlockAlign.store(format->blockAlign);
  openBytesPerSecond.store(format->averageBytesPerSecond);
  openDriver.store(&driver);
  if (++lastHandle == 0) ++lastHandle;
  openHandle.store(lastHandle);
  *handle = lastHandle;
  return kWaveOutOk;
}

uint32_t WaveOutPrepareHeader(WaveOutHandle handle, WaveHeader* header, uint32_t headerSize) {
  if (!header || headerSize != sizeof(WaveHeader)) return kWaveOutInvalidParam;
  std::lock_guard<std::mutex> lock(deviceMutex);
  if (!IsOpen(handle)) return kWaveOutInvalidHandle;
  if (!header->data || header->bufferLength == 0) return kWaveOutInvalidParam;
  return openDriver.load()->prepare(header);
}

uint32_t WaveOutWrite(WaveOutHandle handle, WaveHeader* header, uint32_t headerSize) {
  if (!header || headerSize != sizeof(WaveHeader)) return kWaveOutInvalidParam;
  std::lock_guard<std::mutex> lock(deviceMutex);
  if (!IsOpen(handle)) return kWaveOutInvalidHandle;
  if (!(header->flags & kWaveHeaderPrepared)) return kWaveOutUnprepared;
  constexpr uint32_t kLoop = kWaveHeaderBeginLoop | kWaveHeaderEndLoop;
  // The length must be whole frames, or the channels would slip at each lap: with 4-byte frames
  // 17,640 passes and 17,642 is refused.
  if ((header->flags & kLoop) != kLoop || !header->data || header->bufferLength == 0 ||
      header->bufferLength % openBlockAlign.load() != 0) {
    return kWaveOutInvalidParam;
  }
  return openDriver.load()->write(header);
}

// Serves directly as the prepare entry of the virtual driver's table, hence the result code
// although it can't fail.
uint32_t MarkWaveHeaderPrepared(WaveHeader* header) {
  header->flags = (header->flags | kWaveHeaderPrepared) & ~kWaveHeaderDone;
  return kWaveOutOk;
}

void MarkWaveHeaderQueued(WaveHeader* header) {
  header->flags = (header->flags | kWaveHeaderInQueue) & ~kWaveHeaderDone;
}

uint32_t WaveOutGetPosition(WaveOutHandle handle, WaveTime* time, uint32_t timeSize) {
  if (!time || timeSize != sizeof(WaveTime)) return kWaveOutInvalidParam;
  // The pointer is loaded once and then used from the local, because a close on another thread may
  // set openDriver to null between the check and the call.
  const WaveOutDriver* driver = openDriver.load();
  if (!IsOpen(handle) || !driver) return kWaveOutInvalidHandle;
  // A close racing this call still leaves a driver whose position reads only atomics.
  uint32_t bytes = 0;
  uint32_t result = driver->position(&bytes);
  // Nothing in the caller's record has been written yet, so a failed query leaves it as it was.
  if (result != kWaveOutOk) return result;
  switch (time->type) {
    case kTimeSamples:
      time->u.samples = bytes / openBlockAlign.load();
      break;
    case kTimeMs:
      // The product is taken in 64 bits because it outgrows 32 once bytes passes 4,294,967, about
      // 49 seconds at 88,200 bytes a second.
      time->u.ms = static_cast<uint32_t>(uint64_t{bytes} * 1000u / openBytesPerSecond.load());
      break;
    default:
      // The type is rewritten so the caller can tell that the answer is in bytes and not in the
      // unit it asked for.
      time->type = kTimeBytes;
      time->u.bytes = bytes;
      break;
  }
  return kWaveOutOk;
}

uint32_t WaveOutPause(WaveOutHandle handle) {
  std::lock_guard<std::mutex> lock(deviceMutex);
  if (!IsOpen(handle)) return kWaveOutInvalidHandle;
  return openDriver.load()->pause();
}

uint32_t WaveOutRestart(WaveOutHandle handle) {
  std::lock_guard<std::mutex> lock(deviceMutex);
  if (!IsOpen(handle)) return kWaveOutInvalidHandle;
  return openDriver.load()->restart();
}

// The handle and format survive a reset but the buffer doesn't, so playing again takes another
// WaveOutWrite on the same handle.
uint32_t WaveOutReset(WaveOutHandle handle) {
  std::lock_guard<std::mutex> lock(deviceMutex);
  if (!IsOpen(handle)) return kWaveOutInvalidHandle;
  openDriver.load()->reset();
  return kWaveOutOk;
}

uint32_t WaveOutClose(WaveOutHandle handle) {
  std::lock_guard<std::mutex> lock(deviceMutex);
  if (!IsOpen(handle)) return kWaveOutInvalidHandle;
  const WaveOutDriver* driver = openDriver.load();
  // From here a new position query gets kWaveOutInvalidHandle at once, without waiting for the
  // driver to finish closing.
  openHandle.store(0);
  driver->close();
  openDriver.store(nullptr);
  return kWaveOutOk;
}
