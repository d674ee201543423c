// The settings-file writer: one "key=value" entry of an ini file's section.
#pragma once

// Writes value under [section] key= in "fileName": a bare name lives in the settings directory
// (on POSIX $XDG_CONFIG_HOME/quavelox, else ~/.config/quavelox, created if missing; on Windows
// the Windows directory, where the system's profile writer keeps it), a name with a '/' is used
// as given. Replaces the key's value in place,
// adds a missing key or section, and leaves every other line byte for byte as it was; the file is
// replaced atomically. Returns false, leaving the file alone, when it can't be read or written
// (a directory in its place, no permission) or the entry would break the ini form; callers may
// ignore it. Any thread; writers in one process take turns.
bool WriteProfileString(const char* section, const char* key, const char* value,
                        const char* fileName);
