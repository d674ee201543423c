// Plays notes of one bank through the whole engine on the virtual device, on the one offline
// engine session (host/offline_engine.h): how the import quality test and the loudness
// comparison with FluidSynth hear a bank.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "host/offline_engine.h"

class NoteRenderer {
 public:
  // Loads the bank in `bankDir`, set as the host's bank directory, so that it is the only
  // place looked at; loaded() tells whether it loaded.
  explicit NoteRenderer(const std::string& bankDir);
  NoteRenderer(const NoteRenderer&) = delete;
  NoteRenderer& operator=(const NoteRenderer&) = delete;

  bool loaded() const { return loaded_; }
  const std::string& error() const { return error_; }

  // Starts the engine afresh, sends a program change and a note-on (velocity 100) on
  // `channel`, and returns `seconds` of what the device played from the note-on, as mono
  // samples scaled to ±1; then stops the engine.
  std::vector<double> RenderNote(uint8_t channel, uint8_t program, uint8_t key, double seconds);

 private:
  OfflineEngine engine_;
  bool loaded_ = false;
  std::string error_;
};
