// The modal message box and the debug-text channel.
#pragma once

#include <string>
#include <vector>

// Shows `text` under `caption` and returns once acknowledged. Live: one line
// "caption: text" on stderr. Recording: kept for tests, in order.
void ShowMessageBox(const char* text, const char* caption);

// Writes text to the debug channel. Live: silent unless enabled. Recording: kept for tests.
void WriteDebugText(const char* text);
void EnableDebugText(bool enabled);

struct RecordedMessageBox {
  std::string text;
  std::string caption;
};

// Recording replaces the live message box and adds to the debug channel (tests, offline hosts).
void RecordNotices(bool recording);
std::vector<RecordedMessageBox> RecordedMessageBoxes();
std::string RecordedDebugText();
void ClearRecordedNotices();
