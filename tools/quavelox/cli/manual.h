// The man page quavelox(1) and the bash completion, written from the tool's own command line
// (DescribeTool with every command), so that they list exactly what --help lists.
#pragma once

#include <CLI/CLI.hpp>

#include <ostream>
#include <string>

// The fixed paths the man page's FILES section names.
struct ManualPaths {
  std::string bankDirectory;  // the installed default bank
};

void WriteManPage(const CLI::App& app, const ManualPaths& paths, std::ostream& out);
void WriteBashCompletion(const CLI::App& app, std::ostream& out);
