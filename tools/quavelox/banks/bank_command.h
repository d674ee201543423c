// `quavelox bank`.
#pragma once

#include <CLI/CLI.hpp>

void AddBankCommand(CLI::App& app);
