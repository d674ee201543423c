// Plays notes through the whole engine on the virtual device, as an offline host does.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// Selects the virtual device and timer and loads the bank in `bankDir` (and nothing else: the
// current directory becomes `scratchDir`). False when LoadDls fails.
bool OpenVirtualEngine(const std::string& bankDir, const std::string& scratchDir);
// Unloads the bank and returns to the real device and timer.
void CloseVirtualEngine();

// Starts the engine afresh, sends a program change and a note-on (velocity 100) on `channel`,
// and returns `seconds` of what the device played from the note-on, as mono samples scaled to
// ±1; then stops the engine.
std::vector<double> RenderNote(uint8_t channel, uint8_t program, uint8_t key, double seconds);
