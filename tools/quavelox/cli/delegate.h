// Commands that run in a program of their own beside the tool: `play` needs the audio
// libraries and `import` the SoundFont ones, and a render, a stream listing or a bank listing
// should not pay for loading them. The front lists such a command and, when it is chosen,
// replaces itself with the program, passing the whole command line on unchanged; the program
// parses it as the front would have, --help included.
#pragma once

#include <CLI/CLI.hpp>

// Adds `name`, run by `program`: first from the tool's helper directory (libexec/quavelox after
// installation), else beside the tool itself, never from PATH.
void AddDelegatedCommand(CLI::App& app, const char* name, const char* description,
                         const char* program);

// Replaces the tool with `program`, found as above, passing the command line on; `name` is the
// command, for the message when it can't be run (thrown as CommandFailed).
[[noreturn]] void RunDelegatedProgram(const char* name, const char* program);
