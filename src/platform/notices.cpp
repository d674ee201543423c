// Message boxes and debug text: stderr when live, an in-memory record when recording.
#include "platform/notices.h"

#include <atomic>
#include <cstdio>
#include <mutex>

namespace {

// Enough for any test; a host that records forever keeps only the latest.
constexpr size_t kMaxRecorded = 256;
constexpr size_t kMaxDebugText = 64 * 1024;

std::mutex noticeMutex;
std::atomic<bool> recording{false};
std::atomic<bool> debugEnabled{false};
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
  std::fprintf(stderr, "%s: %s\n", c, t);
  std::fflush(stderr);
}

void WriteDebugText(const char* text) {
  const char* t = text ? text : "";
  if (recording.load()) {
    std::lock_guard<std::mutex> lock(noticeMutex);
    if (debugText.size() < kMaxDebugText) debugText += t;
  }
  if (debugEnabled.load()) {
    std::fputs(t, stderr);
    std::fflush(stderr);
  }
}

void EnableDebugText(bool enabled) { debugEnabled.store(enabled); }

void RecordNotices(bool on) { recording.store(on); }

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
