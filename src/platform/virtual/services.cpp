// The virtual platform's services: the selected device and timer, the set clock, the recorded
// notices and the failing allocation, each over the system's own when not asked for.
#include <atomic>
#include <mutex>
#include <string>
#include <vector>

#include "platform/clock.h"
#include "platform/files.h"
#include "platform/memory.h"
#include "platform/notices.h"
#include "platform/virtual.h"
#include "platform/virtual/virtual_drivers.h"

namespace {

// --- Device and timer.

std::atomic<OutputDriver> selectedDriver{OutputDriver::kSystem};

// Only kSystem yields the system's device. kVirtual and kVirtualDevice both yield the virtual one
// and differ only in their timer.
const WaveOutDriver& SelectedWaveOut() {
  return selectedDriver.load() == OutputDriver::kSystem ? systemWaveOut : virtualWaveOut;
}
// The test is against kVirtual here, not kSystem, so kVirtualDevice pairs the hand-played device
// with the system's timer.
const TimerDriver& SelectedTimer() {
  return selectedDriver.load() == OutputDriver::kVirtual ? virtualTimer : systemTimer;
}

// --- Clock.

std::atomic<bool> virtualClockSet{false};
std::atomic<uint32_t> virtualClockMs{0};
std::atomic<uint32_t> virtualClockStep{0};

// The acquire load pairs with the release store in SetVirtualClock: a thread that sees the flag
// set also sees the time stored before it.
uint32_t Milliseconds(void*) {
  if (virtualClockSet.load(std::memory_order_acquire)) {
    // A plain read unless the clock steps: the renderer reads it once per voice.
    const uint32_t step = virtualClockStep.load();
    // fetch_add returns the value before the addition, so a clock set to 100 with a step of 5
    // reads 100, 105, 110.
    return step == 0 ? virtualClockMs.load() : virtualClockMs.fetch_add(step);
  }
  return MillisecondClock();
}

// --- Notices.

// Enough for any test; a host that records forever keeps only the latest.
constexpr size_t kMaxRecorded = 256;
// Unlike the boxes, debug text keeps its earliest part: once this size is reached, further text is
// left out of the record.
constexpr size_t kMaxDebugText = 64 * 1024;

// Guards boxes and debugText. The recording flag is atomic instead, so notices take no lock while
// recording is off.
std::mutex noticeMutex;
std::atomic<bool> recording{false};
std::vector<RecordedMessageBox> boxes;
std::string debugText;

// A null text or caption becomes an empty string first, because a std::string can't be built from
// a null pointer.
void MessageBox(void*, const char* text, const char* caption) {
  const char* t = text ? text : "";
  const char* c = caption ? caption : "";
  if (recording.load()) {
    std::lock_guard<std::mutex> lock(noticeMutex);
    // Drops the oldest box when 256 are held, so the record never grows past that.
    if (boxes.size() >= kMaxRecorded) boxes.erase(boxes.begin());
    boxes.push_back({t, c});
    return;
  }
  ShowMessageBox(t, c);
}

void DebugText(void*, const char* text) {
  const char* t = text ? text : "";
  if (recording.load()) {
    std::lock_guard<std::mutex> lock(noticeMutex);
    // The size is tested before the append, so a text is recorded whole or not at all, and the
    // last one may carry the record past the limit.
    if (debugText.size() < kMaxDebugText) debugText += t;
  }
  // Reached while recording too: debug text still goes to the system's channel, whereas a recorded
  // message box is not shown.
  WriteDebugText(t);
}

// --- Memory.

std::atomic<int> allocationsBeforeFailure{-1};

// False for the allocation FailAllocationAfter fails.
bool AllocationAllowed() {
  int left = allocationsBeforeFailure.load();
  // Counts down without a lock. A failed exchange reloads `left`, and the loop tests it again.
  // Starting from 2, two calls take 2 and 1 and succeed, the third takes 0, stores -1 and fails,
  // and later calls skip the loop and succeed.
  while (left >= 0) {
    if (allocationsBeforeFailure.compare_exchange_weak(left, left - 1)) return left != 0;
  }
  return true;
}

void* Allocate(void*, size_t bytes) {
  // An empty request is refused before the countdown is consulted, so it doesn't use up one of the
  // allocations counted by FailAllocationAfter.
  if (bytes == 0 || !AllocationAllowed()) return nullptr;
  return AllocateZeroedBlock(bytes);
}
void Release(void*, void* block) {
  ReleaseBlock(block);
}
void* LoadFile(void*, PlatformFile* file, uint64_t bytes, size_t zeroTail, uint64_t* arrived) {
  *arrived = 0;
  // Shares one countdown with Allocate. `*arrived` is already 0 here, so a refused load reports no
  // bytes.
  if (bytes == 0 || !AllocationAllowed()) return nullptr;
  return LoadFileBlock(file, bytes, zeroTail, arrived);
}
void ReleaseFile(void*, void* block) {
  ReleaseFileBlock(block);
}

// The bank files come from the system's search. The device and timer fields follow
// SelectOutputDriver; an engine reads them when it starts.
PlatformServices virtualServices = {nullptr,
                                    Allocate,
                                    Release,
                                    LoadFile,
                                    ReleaseFile,
                                    Milliseconds,
                                    MessageBox,
                                    DebugText,
                                    SystemServices().chooseBankDirectory,
                                    SystemServices().openBankFile,
                                    SystemServices().bankFileSize,
                                    &systemWaveOut,
                                    &systemTimer};
// Keeps two selections from interleaving, so the device and timer pointers come from the same
// choice. Readers of the record don't take it.
std::mutex selectMutex;

}  // namespace

// Hands out a reference to the one record, so a later SelectOutputDriver shows through it.
const PlatformServices& VirtualServices() {
  return virtualServices;
}

void SelectOutputDriver(OutputDriver driver) {
  std::lock_guard<std::mutex> lock(selectMutex);
  // Stored first, because SelectedWaveOut and SelectedTimer read it to fill the two fields below.
  selectedDriver.store(driver);
  virtualServices.device = &SelectedWaveOut();
  virtualServices.timer = &SelectedTimer();
}

// The selection matters only for the open: the front end remembers the driver, and later calls
// reach it through the handle.
uint32_t WaveOutOpen(WaveOutHandle* handle, uint32_t deviceId, const PcmWaveFormat* format) {
  return WaveOutOpen(SelectedWaveOut(), handle, deviceId, format);
}

uint32_t GetTimerCaps(TimerCaps* caps, uint32_t capsSize) {
  return GetTimerCaps(SelectedTimer(), caps, capsSize);
}

uint32_t StartPeriodicTimer(uint32_t periodMs, uint32_t resolutionMs, TimerProc proc,
                            uint32_t user) {
  return StartPeriodicTimer(SelectedTimer(), periodMs, resolutionMs, proc, user);
}

uint32_t StopPeriodicTimer(uint32_t timerId) {
  // The identifier decides, not the current selection, so a timer can still be stopped after the
  // host has picked another driver. Identifier 0 lacks the bit and goes to the system's side,
  // where the front end refuses it.
  return StopPeriodicTimer(timerId & kVirtualTimerIdBit ? virtualTimer : systemTimer, timerId);
}

void SetVirtualClock(uint32_t ms) {
  // The time must be stored before the flag, or a reader could see the clock set and still read
  // the old time.
  virtualClockMs.store(ms);
  virtualClockSet.store(true, std::memory_order_release);
}

void SetVirtualClockStep(uint32_t ms) {
  virtualClockStep.store(ms);
}

void ClearVirtualClock() {
  virtualClockSet.store(false, std::memory_order_release);
  // Resets the step as well, so the next SetVirtualClock starts a clock that stands still.
  virtualClockStep.store(0);
}

// Switching recording off keeps what was recorded; ClearRecordedNotices empties it.
void RecordNotices(bool on) {
  recording.store(on);
}

// Returns a copy made under the lock, so the caller can walk it while other threads go on
// recording.
std::vector<RecordedMessageBox> RecordedMessageBoxes() {
  std::lock_guard<std::mutex> lock(noticeMutex);
  return boxes;
}

std::string RecordedDebugText() {
  std::lock_guard<std::mutex> lock(noticeMutex);
  return debugText;
}

void ClearRecordedNotices() {
  std::lock_guard<std::mutex> lock(noticeMutex);
  boxes.clear();
  debugText.clear();
}

void FailAllocationAfter(int succeeding) {
  allocationsBeforeFailure.store(succeeding);
}
