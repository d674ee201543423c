// Subcommands register themselves here, so each lives in a file of its own.
#pragma once

#include <CLI/CLI.hpp>

// Adds one subcommand to the app; `order` sorts the commands in --help.
using AddCommandFunction = void (*)(CLI::App& app);

struct CommandRegistration {
  CommandRegistration(int order, AddCommandFunction add);
};

// Adds every registered command, in order.
void AddRegisteredCommands(CLI::App& app);

// Exit codes of every command.
constexpr int kExitSuccess = 0;
constexpr int kExitFailure = 1;  // the operation failed
constexpr int kExitUsage = 2;    // bad usage

// Thrown by a command's callback to end the tool with `code`; a non-empty message is printed
// on stderr as "quavelox: message". Commands that print their own error pass an empty one.
struct CommandFailed : CLI::Error {
  explicit CommandFailed(int code, const std::string& message = "")
      : CLI::Error("CommandFailed", message, code) {}
};

// Runs the tool as main() does: parses argv, runs the chosen command, returns the exit code.
int RunTool(int argc, char** argv);
