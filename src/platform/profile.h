// The settings-file writer: one "key=value" entry of an ini file's section.
#pragma once

// Writes value under [section] key= in "fileName", kept in the settings directory. Replaces the
// key's value in place, adds a missing key or section, and leaves every other line as it was.
// Returns false when the file can't be written; callers may ignore it.
bool WriteProfileString(const char* section, const char* key, const char* value,
                        const char* fileName);

// The settings directory: $XDG_CONFIG_HOME/quavelox, else ~/.config/quavelox. Tests point it
// elsewhere; nullptr restores the default.
void SetSettingsDirectory(const char* directory);
