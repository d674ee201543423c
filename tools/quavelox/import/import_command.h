// `quavelox import`.
#pragma once

#include <CLI/CLI.hpp>

void AddImportCommand(CLI::App& app);
