// The system's message boxes and debug text.
#include "platform/notices.h"

#include "platform/driver.h"

void ShowMessageBox(const char* text, const char* caption) {
  ShowSystemMessageBox(text ? text : "", caption ? caption : "");
}

void WriteDebugText(const char* text) {
  WriteSystemDebugText(text ? text : "");
}
