// The system's modal message box and debug-text channel. An engine shows its notices through
// its services (platform/services.h), which a host may have recorded instead.
#pragma once

// Shows `text` under `caption` and returns once acknowledged: the system's message box (on
// POSIX one line "caption: text" on stderr).
void ShowMessageBox(const char* text, const char* caption);

// Writes text to the system's debug channel (on POSIX there is none, and it is dropped).
void WriteDebugText(const char* text);
