/*
 * Adds subcommands that hand their work to a separate program by replacing the tool's process with
 * it. The program gets the whole command line RunTool stored, so the callback has to run under
 * RunTool; control comes back only when both exec attempts fail, as a CommandFailed.
 */
#include "cli/delegate.h"

#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>
#include <string>

#include "cli/command.h"

namespace {

// The directory the running tool was started from.
std::string ToolDirectory() {
  char path[PATH_MAX];
  // readlink adds no terminator, so one byte is kept for it.
  const ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
  if (n <= 0) return ".";
  path[n] = '\0';
  const char* slash = std::strrchr(path, '/');
  return slash ? std::string(path, slash == path ? 1 : static_cast<size_t>(slash - path)) : ".";
}

}  // namespace

void RunDelegatedProgram(const char* name, const char* program) {
  const std::string dir = ToolDirectory();
  int firstError = 0;
  for (const std::string& path :
       {dir + "/" + QUAVELOX_HELPERS_FROM_BIN + "/" + program, dir + "/" + program}) {
    execv(path.c_str(), ToolCommandLine());
    // A later error replaces only ENOENT: EACCES followed by ENOENT still reports EACCES.
    if (firstError == 0 || firstError == ENOENT) firstError = errno;
  }
  throw CommandFailed(kExitFailure, std::string(name) + ": can't run " + program + ": " +
                                        std::strerror(firstError));
}

void AddDelegatedCommand(CLI::App& app, const char* name, const char* description,
                         const char* program) {
  CLI::App* sub = app.add_subcommand(name, description);
  sub->prefix_command();  // the rest of the line is the program's to parse
  sub->set_help_flag();   // --help too
  // Only the pointers are captured, so both strings must outlive the app.
  sub->callback([name, program] { RunDelegatedProgram(name, program); });
}
