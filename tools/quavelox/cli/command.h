// The tool's command core: how a command is added to the command line, the exit codes every
// command ends with, the error a command throws to end with one, and the run of the tool.
#pragma once

#include <CLI/CLI.hpp>

#include <span>
#include <string>

// Adds one subcommand, its options and its callback to the app.
using AddCommandFunction = void (*)(CLI::App& app);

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

// Checks an option's number is from `low` to `high` inclusive. CLI::Range lets NaN through: no
// comparison with NaN is true.
CLI::Validator NumberInRange(double low, double high);

// The mixer settings a command may set for its run only; which were given is sub->count's.
struct MixerOptions {
  float volume = 1.0f;
  float reverbGain = 0.0f;
  int reverbMs = 0;
};
// Adds --volume, --reverb-gain and --reverb-ms to `sub`, read into `mixer`.
void AddMixerOptions(CLI::App* sub, MixerOptions* mixer);

// The command line RunTool was given, null-terminated as exec wants it.
char* const* ToolCommandLine();

// The tool's whole command line in `app`: its description, -V/--version, and `commands` in the
// order --help lists them. The man page and the shell completion are made from the same app.
void DescribeTool(CLI::App& app, std::span<const AddCommandFunction> commands);

// Runs the tool as main() does with `commands`, in the order --help lists them: parses argv,
// runs the chosen command, returns the exit code.
int RunTool(int argc, char** argv, std::span<const AddCommandFunction> commands);
