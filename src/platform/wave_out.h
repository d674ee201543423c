// Waveform-audio output: one device that plays a submitted buffer in an endless loop and
// reports how many bytes it has played.
//
// The calls mirror a classic wave-out interface: open with a PCM format record, prepare and
// submit one looping header, query the position in bytes, pause, restart, reset and close.
// Every call returns kWaveOutOk (0) or an error code. A handle stays valid from a successful
// open until its close; any call with another handle (0, a closed one) returns
// kWaveOutInvalidHandle and changes nothing, so stale handles are harmless.
//
// The device is the driver an engine's services name (platform/services.h): the system's sound
// device, or the virtual platform's, which the host advances by hand (platform/virtual.h).
//
// Threads: any thread may call any function; the calls are serialised inside. The real
// device's audio callback takes no lock and allocates nothing.
#pragma once

#include <cstddef>
#include <cstdint>

struct WaveOutDriver;

// Results.
constexpr uint32_t kWaveOutOk = 0;
constexpr uint32_t kWaveOutError = 1;          // the device failed while doing what was asked
constexpr uint32_t kWaveOutBadDevice = 2;      // no such device identifier
constexpr uint32_t kWaveOutAllocated = 4;      // a device is already open
constexpr uint32_t kWaveOutInvalidHandle = 5;  // no open device has this handle
constexpr uint32_t kWaveOutNoDriver = 6;       // no sound server or device could be opened
constexpr uint32_t kWaveOutInvalidParam = 11;  // a null record, a wrong record size
constexpr uint32_t kWaveOutBadFormat = 32;     // the format record describes no supported PCM
constexpr uint32_t kWaveOutUnprepared = 34;    // the header was not prepared with this device

// The device identifier that reaches the system's default output device.
constexpr uint32_t kWaveOutDefaultDevice = 0xFFFF;

constexpr uint16_t kWaveFormatPcm = 1;

// The plain PCM format record (no extra-size field).
struct PcmWaveFormat {
  uint16_t formatTag;  // kWaveFormatPcm
  uint16_t channels;
  uint32_t samplesPerSecond;
  uint32_t averageBytesPerSecond;
  uint16_t blockAlign;  // bytes per frame
  uint16_t bitsPerSample;
};
static_assert(sizeof(PcmWaveFormat) == 16);

// Header flags.
constexpr uint32_t kWaveHeaderDone = 0x01;
constexpr uint32_t kWaveHeaderPrepared = 0x02;
constexpr uint32_t kWaveHeaderBeginLoop = 0x04;
constexpr uint32_t kWaveHeaderEndLoop = 0x08;
constexpr uint32_t kWaveHeaderInQueue = 0x10;

// The wave header that describes one submitted buffer; it lives in the engine's 32-byte
// WaveHead block. On Windows it is the system's own record (WAVEHDR), handed to the device as it
// is. Elsewhere `next` and `reserved` are narrow, so a 64-bit pointer still fits the block:
// headers are never chained and the platform keeps no private data in them.
struct WaveHeader {
  uint8_t* data;           // the buffer
  uint32_t bufferLength;   // bytes
  uint32_t bytesRecorded;  // unused for output
#if defined(_WIN32)
  uintptr_t user;      // the caller's value
  uint32_t flags;      // kWaveHeader*
  uint32_t loops;      // laps to play; a looping header plays until reset
  WaveHeader* next;    // always 0
  uintptr_t reserved;  // the system's
#else
  uint32_t user;      // the caller's value
  uint32_t flags;     // kWaveHeader*
  uint32_t loops;     // laps to play; a looping header plays until reset
  uint16_t next;      // always 0
  uint16_t reserved;  // always 0
#if UINTPTR_MAX == 0xFFFFFFFFu
  uint32_t padding;   // a 32-bit pointer (WebAssembly) leaves these bytes of the block over
#endif
#endif
};
static_assert(sizeof(WaveHeader) == 32, "a wave header fills the 32-byte WaveHead block");

// Time record types.
constexpr uint32_t kTimeMs = 0x01;
constexpr uint32_t kTimeSamples = 0x02;
constexpr uint32_t kTimeBytes = 0x04;

// A position in one of several units; the engine asks for bytes.
struct WaveTime {
  uint32_t type;  // kTime*; a type the device can't give is answered in bytes
  union {
    uint32_t ms;
    uint32_t samples;
    uint32_t bytes;
    uint8_t raw[8];
  } u;
};
static_assert(sizeof(WaveTime) == 12);

using WaveOutHandle = uint32_t;  // 0 is never a valid handle

// Opens the device `deviceId` (only kWaveOutDefaultDevice, or 0 for the first device) of
// `driver` with `format`. On success `*handle` is the new handle; on failure it is 0. The calls
// below reach the driver the handle was opened on.
uint32_t WaveOutOpen(const WaveOutDriver& driver, WaveOutHandle* handle, uint32_t deviceId,
                     const PcmWaveFormat* format);

// Marks `header` prepared. `headerSize` must be sizeof(WaveHeader).
uint32_t WaveOutPrepareHeader(WaveOutHandle handle, WaveHeader* header, uint32_t headerSize);

// Submits a prepared header whose flags hold both loop flags: from here the device plays its
// buffer from the first byte, over and over, until reset or close. The buffer must stay
// allocated until then; the device reads the header only during this call. A second write
// replaces the first buffer.
uint32_t WaveOutWrite(WaveOutHandle handle, WaveHeader* header, uint32_t headerSize);

// Bytes played since the open or the last reset, wrapping at 2^32. On failure `*time` is left
// exactly as it was. `timeSize` must be sizeof(WaveTime).
uint32_t WaveOutGetPosition(WaveOutHandle handle, WaveTime* time, uint32_t timeSize);

// Pause stops playing and keeps the position; restart goes on from there.
uint32_t WaveOutPause(WaveOutHandle handle);
uint32_t WaveOutRestart(WaveOutHandle handle);

// Stops playing, drops the submitted buffer, hands its header back and sets the position back
// to 0: when this returns the device keeps no reference to the buffer or the header, so both
// may be released. The device stays open; a header is prepared again before its next write.
uint32_t WaveOutReset(WaveOutHandle handle);

// Closes the device; the handle becomes invalid. The buffer is no longer read on return.
uint32_t WaveOutClose(WaveOutHandle handle);
