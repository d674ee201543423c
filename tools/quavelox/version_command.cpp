// `quavelox version`: prints the tool's version.
#include <cstdio>

#include "command_registry.h"

namespace {

void AddVersionCommand(CLI::App& app) {
  CLI::App* sub = app.add_subcommand("version", "Print the version of quavelox");
  sub->callback([] { std::printf("quavelox %s\n", QUAVELOX_VERSION); });
}

CommandRegistration registration(90, AddVersionCommand);

}  // namespace
