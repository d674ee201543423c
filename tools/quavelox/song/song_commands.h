// The song commands: `quavelox render`, `quavelox play` and `quavelox stream`.
#pragma once

#include <CLI/CLI.hpp>

void AddRenderCommand(CLI::App& app);
void AddPlayCommand(CLI::App& app);
inline constexpr char kPlayDescription[] = "Play a MIDI file live on the default sound device";
void AddStreamCommand(CLI::App& app);
