// The engine calls render and play share: loading the bank for a song, unloading without the
// engine's "NULL" box, and counting sounding voices.
#pragma once

#include <string>

// Points the platform at `bankDirectory` (empty: its own search) and loads the bank. False
// with `*error` set after the engine has shown its own message.
bool LoadSongBank(const std::string& bankDirectory, std::string* error);

// UnloadDls, with its "NULL" message box kept from the user; forgets the bank directory.
void UnloadSongBank();

// Voices sounding now; takes the engine mutex, so any thread may ask.
int CountSoundingVoices();
