// `quavelox import`.
#pragma once

#include <CLI/CLI.hpp>

// Must run before `app` parses, or the subcommand is unknown.
void AddImportCommand(CLI::App& app);
inline constexpr char kImportDescription[] =
    "Import a SoundFont 2 file into a bank directory (DLSTable.DAT and DLSWave.dat)";
