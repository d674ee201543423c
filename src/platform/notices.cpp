// Message boxes and debug text: the system's, or an in-memory record while a host records.
#include "platform/notices.h"

#include <atomic>
#include <mutex>

#include "platform/driver.h"
#include "platform/virtual.h"

namespace {

// Enough for any test; a host that records forever keeps only the latest.
constexpr size_t kMaxRecorded = 256;
constexpr size_t kMaxDebugText = 64 * 1024;

std::mutex noticeMutex;
std::atomic<bool> recording{false};
std::vector<RecordedMessageBox> boxes;
std::string debugText;

}  // namespace

void ShowMessageBox(const char* text, const char* caption) {
  const char* t = text ? text : "";
  const char* c = caption ? caption : "";
  if (recording.load()) {
    std::lock_guard<std::mutex> lock(noticeMutex);
    if (boxes.size() >= kMaxRecorded) boxes.erase(boxes.begin());
    boxes.push_back({t, c});
    return;
  }
  ShowSystemMessageBox(t, c);
}

void WriteDebugText(const char* text) {
  const char* t = text ? text : "";
  if (recording.load()) {
    std::lock_guard<std::mutex> lock(noticeMutex);
    if (debugText.size() < kMaxDebugText) debugText += t;
  }
  WriteSystemDebugText(t);
}

void RecordNotices(bool on) {
  recording.store(on);
}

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
