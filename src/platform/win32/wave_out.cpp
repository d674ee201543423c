// The system's wave-out device: waveOutOpen on WAVE_MAPPER with the PCM format record and no
// callback, the engine's own header prepared and written as the system's WAVEHDR, the position
// in bytes, pause, restart, reset, and at close the header unprepared before the device closes.
// The front end serialises every call and checks handles and arguments first.
#include <windows.h>
// After windows.h, which it needs.
#include <mmsystem.h>

#include <atomic>
#include <cstddef>

#include "platform/driver.h"

namespace {

// The records and codes the engine uses are the system's own, field for field.
static_assert(sizeof(WaveHeader) == sizeof(WAVEHDR));
static_assert(offsetof(WaveHeader, data) == offsetof(WAVEHDR, lpData));
static_assert(offsetof(WaveHeader, bufferLength) == offsetof(WAVEHDR, dwBufferLength));
static_assert(offsetof(WaveHeader, bytesRecorded) == offsetof(WAVEHDR, dwBytesRecorded));
static_assert(offsetof(WaveHeader, user) == offsetof(WAVEHDR, dwUser));
static_assert(offsetof(WaveHeader, flags) == offsetof(WAVEHDR, dwFlags));
static_assert(offsetof(WaveHeader, loops) == offsetof(WAVEHDR, dwLoops));
static_assert(offsetof(WaveHeader, next) == offsetof(WAVEHDR, lpNext));
static_assert(offsetof(WaveHeader, reserved) == offsetof(WAVEHDR, reserved));
static_assert(sizeof(PcmWaveFormat) == sizeof(PCMWAVEFORMAT));
static_assert(offsetof(PcmWaveFormat, channels) == offsetof(PCMWAVEFORMAT, wf.nChannels));
static_assert(offsetof(PcmWaveFormat, samplesPerSecond) ==
              offsetof(PCMWAVEFORMAT, wf.nSamplesPerSec));
static_assert(offsetof(PcmWaveFormat, averageBytesPerSecond) ==
              offsetof(PCMWAVEFORMAT, wf.nAvgBytesPerSec));
static_assert(offsetof(PcmWaveFormat, blockAlign) == offsetof(PCMWAVEFORMAT, wf.nBlockAlign));
static_assert(offsetof(PcmWaveFormat, bitsPerSample) == offsetof(PCMWAVEFORMAT, wBitsPerSample));
static_assert(sizeof(WaveTime) == sizeof(MMTIME));
static_assert(kWaveFormatPcm == WAVE_FORMAT_PCM);
static_assert(kWaveHeaderDone == WHDR_DONE && kWaveHeaderPrepared == WHDR_PREPARED &&
              kWaveHeaderBeginLoop == WHDR_BEGINLOOP && kWaveHeaderEndLoop == WHDR_ENDLOOP &&
              kWaveHeaderInQueue == WHDR_INQUEUE);
static_assert(kWaveOutError == MMSYSERR_ERROR && kWaveOutBadDevice == MMSYSERR_BADDEVICEID &&
              kWaveOutAllocated == MMSYSERR_ALLOCATED &&
              kWaveOutInvalidHandle == MMSYSERR_INVALHANDLE &&
              kWaveOutNoDriver == MMSYSERR_NODRIVER &&
              kWaveOutInvalidParam == MMSYSERR_INVALPARAM &&
              kWaveOutBadFormat == WAVERR_BADFORMAT && kWaveOutUnprepared == WAVERR_UNPREPARED);
static_assert(kTimeBytes == TIME_BYTES);

// The position query runs without the front end's lock, beside a close: it reads the handle
// once, and the system refuses a handle that has been closed.
std::atomic<HWAVEOUT> device{nullptr};
WaveHeader* prepared = nullptr;  // the header the device holds, taken back at close

WAVEHDR* SystemHeader(WaveHeader* header) {
  return reinterpret_cast<WAVEHDR*>(header);
}

// The front end has checked the device identifier: the engine's 0xFFFF (the mapper of the 16-bit
// interface) and 0 both mean the system's default output, WAVE_MAPPER.
uint32_t Open(const PcmWaveFormat& format) {
  // The plain PCM record: for WAVE_FORMAT_PCM the system reads no extra-size field.
  const auto* wave = reinterpret_cast<const WAVEFORMATEX*>(&format);
  HWAVEOUT opened = nullptr;
  const MMRESULT result = waveOutOpen(&opened, WAVE_MAPPER, wave, 0, 0, CALLBACK_NULL);
  if (result != MMSYSERR_NOERROR) return result;
  device.store(opened);
  prepared = nullptr;
  return kWaveOutOk;
}

uint32_t Prepare(WaveHeader* header) {
  const MMRESULT result = waveOutPrepareHeader(device, SystemHeader(header), sizeof(WAVEHDR));
  if (result == MMSYSERR_NOERROR) prepared = header;
  return result;
}

uint32_t Write(WaveHeader* header) {
  return waveOutWrite(device, SystemHeader(header), sizeof(WAVEHDR));
}

uint32_t Position(uint32_t* bytes) {
  MMTIME time{};
  time.wType = TIME_BYTES;
  const MMRESULT result = waveOutGetPosition(device.load(), &time, sizeof time);
  if (result != MMSYSERR_NOERROR) return result;
  if (time.wType != TIME_BYTES) return kWaveOutError;
  *bytes = time.u.cb;
  return kWaveOutOk;
}

uint32_t Pause() {
  return waveOutPause(device);
}

uint32_t Restart() {
  return waveOutRestart(device);
}

void Reset() {
  waveOutReset(device);
}

void Close() {
  // The device hands a header back only once it is no longer queued.
  if (prepared && (prepared->flags & WHDR_INQUEUE)) waveOutReset(device);
  if (prepared) waveOutUnprepareHeader(device, SystemHeader(prepared), sizeof(WAVEHDR));
  prepared = nullptr;
  waveOutClose(device.exchange(nullptr));
}

}  // namespace

const WaveOutDriver systemWaveOut = {Open, Prepare, Write, Position, Pause, Restart, Reset, Close};
