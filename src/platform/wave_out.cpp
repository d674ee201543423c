// The wave-out front end: driver selection, one device slot, handle and argument checks.
#include "platform/wave_out.h"

#include <atomic>
#include <mutex>

#include "platform/driver.h"
#include "platform/virtual.h"

namespace {

std::atomic<OutputDriver> selectedDriver{OutputDriver::kSystem};

// The one open device. Handles count up so a closed device's handle never matches again.
std::mutex deviceMutex;
const WaveOutDriver* openDriver = nullptr;
WaveOutHandle openHandle = 0;
WaveOutHandle lastHandle = 0;
PcmWaveFormat openFormat{};

constexpr uint32_t kMinRate = 8000;
constexpr uint32_t kMaxRate = 96000;

bool SupportedFormat(const PcmWaveFormat& f) {
  return f.formatTag == kWaveFormatPcm && (f.channels == 1 || f.channels == 2) &&
         f.bitsPerSample == 16 && f.blockAlign == f.channels * 2 &&
         f.samplesPerSecond >= kMinRate && f.samplesPerSecond <= kMaxRate &&
         f.averageBytesPerSecond == f.samplesPerSecond * f.blockAlign;
}

// Called with deviceMutex held.
bool IsOpen(WaveOutHandle handle) {
  return handle != 0 && handle == openHandle && openDriver;
}

}  // namespace

void SelectOutputDriver(OutputDriver driver) {
  selectedDriver.store(driver);
}

const PlatformDriver& SelectedDriver() {
  static constexpr PlatformDriver kSystemRow = {&systemWaveOut, &systemTimer};
  static constexpr PlatformDriver kVirtualRow = {&virtualWaveOut, &virtualTimer};
  static constexpr PlatformDriver kVirtualDeviceRow = {&virtualWaveOut, &systemTimer};
  switch (selectedDriver.load()) {
    case OutputDriver::kVirtual:
      return kVirtualRow;
    case OutputDriver::kVirtualDevice:
      return kVirtualDeviceRow;
    default:
      return kSystemRow;
  }
}

uint32_t WaveOutOpen(WaveOutHandle* handle, uint32_t deviceId, const PcmWaveFormat* format) {
  if (!handle) return kWaveOutInvalidParam;
  *handle = 0;
  if (!format) return kWaveOutInvalidParam;
  if (deviceId != kWaveOutDefaultDevice && deviceId != 0) return kWaveOutBadDevice;
  if (!SupportedFormat(*format)) return kWaveOutBadFormat;
  std::lock_guard<std::mutex> lock(deviceMutex);
  if (openDriver) return kWaveOutAllocated;
  const WaveOutDriver* driver = SelectedDriver().waveOut;
  uint32_t result = driver->open(*format);
  if (result != kWaveOutOk) return result;
  openDriver = driver;
  openFormat = *format;
  if (++lastHandle == 0) ++lastHandle;
  openHandle = lastHandle;
  *handle = openHandle;
  return kWaveOutOk;
}

uint32_t WaveOutPrepareHeader(WaveOutHandle handle, WaveHeader* header, uint32_t headerSize) {
  if (!header || headerSize != sizeof(WaveHeader)) return kWaveOutInvalidParam;
  std::lock_guard<std::mutex> lock(deviceMutex);
  if (!IsOpen(handle)) return kWaveOutInvalidHandle;
  if (!header->data || header->bufferLength == 0) return kWaveOutInvalidParam;
  return openDriver->prepare(header);
}

uint32_t WaveOutWrite(WaveOutHandle handle, WaveHeader* header, uint32_t headerSize) {
  if (!header || headerSize != sizeof(WaveHeader)) return kWaveOutInvalidParam;
  std::lock_guard<std::mutex> lock(deviceMutex);
  if (!IsOpen(handle)) return kWaveOutInvalidHandle;
  if (!(header->flags & kWaveHeaderPrepared)) return kWaveOutUnprepared;
  constexpr uint32_t kLoop = kWaveHeaderBeginLoop | kWaveHeaderEndLoop;
  if ((header->flags & kLoop) != kLoop || !header->data || header->bufferLength == 0 ||
      header->bufferLength % openFormat.blockAlign != 0) {
    return kWaveOutInvalidParam;
  }
  return openDriver->write(header);
}

uint32_t MarkWaveHeaderPrepared(WaveHeader* header) {
  header->flags = (header->flags | kWaveHeaderPrepared) & ~kWaveHeaderDone;
  return kWaveOutOk;
}

void MarkWaveHeaderQueued(WaveHeader* header) {
  header->flags = (header->flags | kWaveHeaderInQueue) & ~kWaveHeaderDone;
}

uint32_t WaveOutGetPosition(WaveOutHandle handle, WaveTime* time, uint32_t timeSize) {
  if (!time || timeSize != sizeof(WaveTime)) return kWaveOutInvalidParam;
  std::lock_guard<std::mutex> lock(deviceMutex);
  if (!IsOpen(handle)) return kWaveOutInvalidHandle;
  uint32_t bytes = 0;
  uint32_t result = openDriver->position(&bytes);
  if (result != kWaveOutOk) return result;
  switch (time->type) {
    case kTimeSamples:
      time->u.samples = bytes / openFormat.blockAlign;
      break;
    case kTimeMs:
      time->u.ms =
          static_cast<uint32_t>(uint64_t{bytes} * 1000u / openFormat.averageBytesPerSecond);
      break;
    default:
      time->type = kTimeBytes;
      time->u.bytes = bytes;
      break;
  }
  return kWaveOutOk;
}

uint32_t WaveOutPause(WaveOutHandle handle) {
  std::lock_guard<std::mutex> lock(deviceMutex);
  if (!IsOpen(handle)) return kWaveOutInvalidHandle;
  return openDriver->pause();
}

uint32_t WaveOutRestart(WaveOutHandle handle) {
  std::lock_guard<std::mutex> lock(deviceMutex);
  if (!IsOpen(handle)) return kWaveOutInvalidHandle;
  return openDriver->restart();
}

uint32_t WaveOutReset(WaveOutHandle handle) {
  std::lock_guard<std::mutex> lock(deviceMutex);
  if (!IsOpen(handle)) return kWaveOutInvalidHandle;
  openDriver->reset();
  return kWaveOutOk;
}

uint32_t WaveOutClose(WaveOutHandle handle) {
  std::lock_guard<std::mutex> lock(deviceMutex);
  if (!IsOpen(handle)) return kWaveOutInvalidHandle;
  openDriver->close();
  openDriver = nullptr;
  openHandle = 0;
  return kWaveOutOk;
}
