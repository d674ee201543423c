// The system's wave-out device: waveOutOpen on WAVE_MAPPER with the PCM format record and no
// callback, the engine's own header prepared and written as the system's WAVEHDR, the position
// in bytes, pause, restart, and reset and close, each of which takes the header back from the
// device (unprepares it) before it returns, so the engine may release it. The front end
// serialises every call and checks handles and arguments first.
//
// The open runs on a thread of its own and the caller waits for it kOpenWaitMs at most, as the
// Linux device does: a sound server that takes the connection and never answers holds the
// system's waveOutOpen for 30 s (Wine's PulseAudio driver waits out the server's connection
// timeout). An open given up on goes on waiting on its thread and closes the device it gets, if
// any; until it has returned, every open fails at once.
#include <windows.h>
// After windows.h, which it needs.
#include <mmsystem.h>

#include <atomic>
#include <cstddef>
#include <new>

#include "platform/driver.h"
#include "platform/win32/module.h"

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
WaveHeader* prepared = nullptr;  // the header the device holds, taken back at reset and close

WAVEHDR* SystemHeader(WaveHeader* header) {
  return reinterpret_cast<WAVEHDR*>(header);
}

// How long an open waits for the system's device before the device counts as missing.
constexpr DWORD kOpenWaitMs = 3000;

// One waveOutOpen on its own thread, shared by that thread and the open that waits for it; the
// last of the two to let go frees it.
struct PendingOpen {
  PcmWaveFormat format;
  HANDLE answered;  // set once `result` and `opened` hold waveOutOpen's answer
  MMRESULT result = MMSYSERR_ERROR;
  HWAVEOUT opened = nullptr;
  // Taken by the thread when it has the answer, or by the waiting open when it gives up; the
  // second to come learns that the other was first.
  std::atomic<bool> claimed{false};
  std::atomic<int> holders{2};
};

// An open's thread is running: cleared before the waiting open sees the answer, or, for an open
// given up on, once its device is closed again.
std::atomic<bool> openRunning{false};

void LetGo(PendingOpen* open) {
  if (open->holders.fetch_sub(1) != 1) return;
  CloseHandle(open->answered);
  delete open;
}

DWORD WINAPI RunOpen(void* argument) {
  auto* open = static_cast<PendingOpen*>(argument);
  // The plain PCM record: for WAVE_FORMAT_PCM the system reads no extra-size field.
  open->result =
      waveOutOpen(&open->opened, WAVE_MAPPER, reinterpret_cast<const WAVEFORMATEX*>(&open->format),
                  0, 0, CALLBACK_NULL);
  if (open->claimed.exchange(true)) {
    // Given up on: nothing plays this device, and nothing else may hold it.
    if (open->result == MMSYSERR_NOERROR) waveOutClose(open->opened);
    openRunning.store(false);
  } else {
    openRunning.store(false);
    SetEvent(open->answered);
  }
  LetGo(open);
  return 0;
}

// The front end has checked the device identifier: the engine's 0xFFFF (the mapper of the 16-bit
// interface) and 0 both mean the system's default output, WAVE_MAPPER.
uint32_t Open(const PcmWaveFormat& format) {
  // The open's thread runs code of this module for as long as the system keeps it waiting.
  PinThisModule();
  if (openRunning.exchange(true)) return kWaveOutNoDriver;  // an earlier open still waits
  auto* open = new (std::nothrow) PendingOpen{format, CreateEventW(nullptr, TRUE, FALSE, nullptr)};
  HANDLE thread =
      open && open->answered ? CreateThread(nullptr, 0, RunOpen, open, 0, nullptr) : nullptr;
  if (!thread) {
    if (open && open->answered) CloseHandle(open->answered);
    delete open;
    openRunning.store(false);
    return kWaveOutNoDriver;
  }
  CloseHandle(thread);
  if (WaitForSingleObject(open->answered, kOpenWaitMs) != WAIT_OBJECT_0 &&
      !open->claimed.exchange(true)) {
    LetGo(open);
    return kWaveOutNoDriver;
  }
  // The answer is in, or is being set this moment by a thread that took it first.
  WaitForSingleObject(open->answered, INFINITE);
  const MMRESULT result = open->result;
  const HWAVEOUT opened = open->opened;
  LetGo(open);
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

// The device gives a header back only once it is no longer queued (after a reset).
void Unprepare() {
  if (prepared) waveOutUnprepareHeader(device, SystemHeader(prepared), sizeof(WAVEHDR));
  prepared = nullptr;
}

void Reset() {
  waveOutReset(device);
  // Nothing here refers to the header from now on: the engine releases it when UnloadDls comes
  // while the device is open.
  Unprepare();
}

void Close() {
  if (prepared && (prepared->flags & WHDR_INQUEUE)) waveOutReset(device);
  Unprepare();
  waveOutClose(device.exchange(nullptr));
}

}  // namespace

const WaveOutDriver systemWaveOut = {Open, Prepare, Write, Position, Pause, Restart, Reset, Close};
