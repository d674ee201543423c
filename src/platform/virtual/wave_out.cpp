// The virtual sound device: plays its looping buffer only when the host advances it.
#include <cstring>
#include <mutex>

#include "platform/virtual.h"
#include "platform/virtual/virtual_drivers.h"

namespace {

// Guards all the state below, which the host and the thread running the tick may both reach.
std::mutex virtualMutex;
VirtualWaveOutStatus status;
// Kept apart from the byte count, which wraps at 2^32 and so can't give the place in a buffer
// whose size doesn't divide that.
uint32_t playOffset = 0;  // byte offset in the buffer of the next frame played
bool failOpen = false;
bool failPosition = false;

// Forgets the submitted buffer and the count of bytes played, as a device reset does.
void DropBuffer() {
  status.playing = false;
  status.buffer = nullptr;
  status.bufferBytes = 0;
  status.bytesPlayed = 0;
  playOffset = 0;
}

// A refused open changes nothing, not even the counter. A successful one starts unpaused, with no
// buffer and a count of zero.
uint32_t VirtualOpen(const PcmWaveFormat& format) {
  std::lock_guard<std::mutex> lock(virtualMutex);
  if (failOpen) return kWaveOutNoDriver;
  DropBuffer();
  status.open = true;
  status.paused = false;
  status.format = format;
  ++status.opens;
  return kWaveOutOk;
}

uint32_t VirtualWrite(WaveHeader* header) {
  std::lock_guard<std::mutex> lock(virtualMutex);
  // Keeps the pointer, not a copy, so data the engine later writes into its ring is what gets
  // played. The memory must stay valid until a reset, a close or another write.
  status.buffer = header->data;
  status.bufferBytes = header->bufferLength;
  status.playing = true;
  // Play starts at the buffer's first byte, but the count of bytes played is not cleared here.
  playOffset = 0;
  ++status.writes;
  MarkWaveHeaderQueued(header);
  return kWaveOutOk;
}

uint32_t VirtualPosition(uint32_t* bytes) {
  std::lock_guard<std::mutex> lock(virtualMutex);
  // Returns before writing through `bytes`, so the caller's value survives a failed query.
  if (failPosition) return kWaveOutError;
  *bytes = status.bytesPlayed;
  return kWaveOutOk;
}

// Keeps the buffer, the offset and the count, so play resumes at the same frame after a restart.
uint32_t VirtualPause() {
  std::lock_guard<std::mutex> lock(virtualMutex);
  status.paused = true;
  ++status.pauses;
  return kWaveOutOk;
}

uint32_t VirtualRestart() {
  std::lock_guard<std::mutex> lock(virtualMutex);
  status.paused = false;
  ++status.restarts;
  return kWaveOutOk;
}

// Leaves the device open and the paused flag as it was.
void VirtualReset() {
  std::lock_guard<std::mutex> lock(virtualMutex);
  DropBuffer();
  ++status.resets;
}

void VirtualClose() {
  std::lock_guard<std::mutex> lock(virtualMutex);
  DropBuffer();
  status.open = false;
  status.paused = false;
  ++status.closes;
}

}  // namespace

const WaveOutDriver virtualWaveOut = {
    VirtualOpen,  MarkWaveHeaderPrepared, VirtualWrite, VirtualPosition,
    VirtualPause, VirtualRestart,         VirtualReset, VirtualClose};

uint32_t AdvanceVirtualWaveOut(uint32_t frames, int16_t* played) {
  std::lock_guard<std::mutex> lock(virtualMutex);
  // A closed device has no format in force, so the silence is sized at 4 bytes a frame, as for
  // 16-bit stereo.
  uint32_t frameBytes = status.open ? status.format.blockAlign : 4;
  uint64_t want = uint64_t{frames} * frameBytes;
  if (!status.open || status.paused || !status.playing || !status.buffer) {
    if (played) std::memset(played, 0, want);
    return 0;
  }
  uint8_t* out = reinterpret_cast<uint8_t*>(played);
  uint64_t done = 0;
  // Copies in runs that end at the buffer's end. With a 17640-byte buffer, offset 17000 and 1280
  // bytes wanted, the first run takes 640 bytes and wraps to 0, and the second takes 640 and
  // leaves the offset at 640. The loop needs a non-empty buffer to progress; the front end's
  // WaveOutWrite refuses an empty one.
  while (done < want) {
    uint64_t run = status.bufferBytes - playOffset;
    if (run > want - done) run = want - done;
    if (out) std::memcpy(out + done, status.buffer + playOffset, run);
    done += run;
    playOffset += static_cast<uint32_t>(run);
    if (playOffset >= status.bufferBytes) playOffset = 0;
  }
  status.bytesPlayed += static_cast<uint32_t>(want);  // wraps at 2^32 like a device counter
  return frames;
}

void SetVirtualWaveOutOpenFailure(bool fail) {
  std::lock_guard<std::mutex> lock(virtualMutex);
  failOpen = fail;
}

void SetVirtualWaveOutPositionFailure(bool fail) {
  std::lock_guard<std::mutex> lock(virtualMutex);
  failPosition = fail;
}

void SetVirtualWaveOutByteCount(uint32_t bytes) {
  std::lock_guard<std::mutex> lock(virtualMutex);
  status.bytesPlayed = bytes;
  // For a 17640-byte buffer, a count of 20000 puts the play point at 2360. Without a buffer it
  // stays at 0, which also avoids a division by zero.
  playOffset = status.bufferBytes ? bytes % status.bufferBytes : 0;
}

// The result is a snapshot, but its `buffer` still points at the submitted memory.
VirtualWaveOutStatus VirtualWaveOutState() {
  std::lock_guard<std::mutex> lock(virtualMutex);
  return status;
}

// The pause flag, the buffer and the byte count are kept too, so play in progress goes on
// undisturbed.
void ResetVirtualWaveOut() {
  std::lock_guard<std::mutex> lock(virtualMutex);
  failOpen = false;
  failPosition = false;
  status.opens = status.writes = status.pauses = status.restarts = status.resets = status.closes =
      0;
}
