// The sound device on the looping output ring: open, fill the header, submit; reset, close.
#include "engine/output_device.h"

#include <cstring>
#include <mutex>

#include "engine/engine_lock.h"
#include "engine/output_state.h"
#include "platform/notices.h"
#include "platform/wave_out.h"

namespace {

constexpr uint16_t kOutputChannels = 2;
constexpr uint16_t kOutputBits = 16;
constexpr uint16_t kOutputFrameBytes = kOutputChannels * kOutputBits / 8;
// 2^31 - 1 laps of 200 ms: over 13 years of output.
constexpr uint32_t kRingLaps = 2147483647u;

}  // namespace

uint16_t OpenOutput() {
  void* waveHead;
  int16_t* ring;
  {
    std::lock_guard<std::mutex> lock(engineMutex);
    waveHead = outputBlocks.waveHead;
    ring = outputBlocks.ring;
  }
  if (!waveHead || !ring) return 0;

  const PcmWaveFormat format = {kWaveFormatPcm,    kOutputChannels,
                                kOutputRate,       kOutputRate * kOutputFrameBytes,
                                kOutputFrameBytes, kOutputBits};
  WaveOutHandle device = 0;
  uint32_t result = WaveOutOpen(&device, kWaveOutDefaultDevice, &format);
  {
    std::lock_guard<std::mutex> lock(engineMutex);
    outputState.device = device;
  }
  if (result != kWaveOutOk) {
    ShowMessageBox("WaveOut Open Error", "Quavelle");
    return 0;
  }

  auto* header = static_cast<WaveHeader*>(waveHead);
  *header = {};
  header->data = reinterpret_cast<uint8_t*>(ring);
  header->bufferLength = kRingBytes;
  header->flags = kWaveHeaderBeginLoop | kWaveHeaderEndLoop;
  header->loops = kRingLaps;
  WaveOutPrepareHeader(device, header, sizeof(WaveHeader));
  {
    std::lock_guard<std::mutex> lock(engineMutex);
    std::memset(ring, 0, kRingBytes);
    outputState.lastPosition = 0;
    // The new device counts from 0: a tick that finds it closed again before its first query
    // must not measure from the previous device's count.
    outputState.positionQuery.u.bytes = 0;
  }
  WaveOutWrite(device, header, sizeof(WaveHeader));
  return 1;
}

void CloseOutput() {
  // `device` changes only in OpenOutput, under the same lifecycle lock as this call.
  WaveOutReset(outputState.device);
  WaveOutClose(outputState.device);
}
