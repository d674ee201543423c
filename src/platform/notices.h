// The modal message box and the debug-text channel.
#pragma once

// Shows `text` under `caption` and returns once acknowledged: the system's message box (on
// POSIX one line "caption: text" on stderr), or kept in order while a host records them
// (platform/virtual.h).
void ShowMessageBox(const char* text, const char* caption);

// Writes text to the system's debug channel (on POSIX there is none, and it is dropped); kept
// as well while a host records.
void WriteDebugText(const char* text);
