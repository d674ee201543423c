/*
 * Collects subcommands as CommandRegistration objects are constructed; RunTool then adds them to
 * one app, parses the line and maps the outcome to an exit code. Registrations must be made before
 * RunTool.
 */
#include "command_registry.h"

#include <algorithm>
#include <cstdio>
#include <utility>
#include <vector>

namespace {

std::vector<std::pair<int, AddCommandFunction>>& Registry() {
  // Built on first use, so registrations made during static initialization in other files find it
  // ready.
  static std::vector<std::pair<int, AddCommandFunction>> registry;
  return registry;
}

}  // namespace

CommandRegistration::CommandRegistration(int order, AddCommandFunction add) {
  Registry().emplace_back(order, add);
}

void AddRegisteredCommands(CLI::App& app) {
  auto commands = Registry();
  std::stable_sort(commands.begin(), commands.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
  for (const auto& c : commands)
    c.second(app);
}

int RunTool(int argc, char** argv) {
  CLI::App app{"quavelox: wavetable MIDI synthesizer tool", "quavelox"};
  app.require_subcommand(1);
  AddRegisteredCommands(app);
  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& e) {
    // --help also arrives as a ParseError, with code 0; CLI11's various parse error codes all
    // become 2.
    int code = app.exit(e);
    return code == 0 ? kExitSuccess : kExitUsage;
  } catch (const CLI::Error& e) {
    // A command that failed threw CommandFailed (or another runtime error) with its exit code.
    if (!e.get_name().empty() && e.what()[0] != '\0')
      std::fprintf(stderr, "quavelox: %s\n", e.what());
    return e.get_exit_code();
  }
  return kExitSuccess;
}
