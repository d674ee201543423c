// `quavelox version`: prints the tool's version.
#include "cli/version_command.h"

#include <cstdio>

void AddVersionCommand(CLI::App& app) {
  CLI::App* sub = app.add_subcommand("version", "Print the version of quavelox");
  sub->callback([] { std::printf("quavelox %s\n", QUAVELOX_VERSION); });
}
