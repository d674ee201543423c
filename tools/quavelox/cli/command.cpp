#include "cli/command.h"

#include <cstdio>

int RunTool(int argc, char** argv, std::span<const AddCommandFunction> commands) {
  CLI::App app{"quavelox: wavetable MIDI synthesizer tool", "quavelox"};
  app.require_subcommand(1);
  for (AddCommandFunction add : commands)
    add(app);
  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& e) {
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
