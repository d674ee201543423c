// `quavelox version`.
#pragma once

#include <CLI/CLI.hpp>

void AddVersionCommand(CLI::App& app);
