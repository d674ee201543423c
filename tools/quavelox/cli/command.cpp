#include "cli/command.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <sstream>

CLI::Validator NumberInRange(double low, double high) {
  std::ostringstream description;
  description << "NUMBER in [" << low << " - " << high << "]";
  return CLI::Validator(
      [low, high](std::string& input) {
        double value;
        if (CLI::detail::lexical_cast(input, value) && value >= low && value <= high)
          return std::string();
        std::ostringstream message;
        message << "Value " << input << " not in range " << low << " to " << high;
        return message.str();
      },
      description.str());
}

void AddMixerOptions(CLI::App* sub, MixerOptions* mixer) {
  sub->add_option("--volume", mixer->volume, "Master volume: 0.0 silent to 1.0 full (default 1.0)")
      ->check(NumberInRange(0.0, 1.0));
  sub->add_option("--reverb-gain", mixer->reverbGain,
                  "Reverb level: how loud the delayed copy of the sound is, 0.0 none to 1.0 "
                  "(default 0: no reverb)")
      ->check(NumberInRange(0.0, 1.0));
  // The engine holds at most 2,000 samples of delay, which 91 ms already reach.
  sub->add_option("--reverb-ms", mixer->reverbMs,
                  "Reverb delay in milliseconds: 0-90 have an effect; 91 up to 32767 are "
                  "accepted and all give the longest delay (default 0)")
      ->check(CLI::Range(0, 32767));
}

namespace {
char** toolCommandLine = nullptr;
}  // namespace

char* const* ToolCommandLine() {
  return toolCommandLine;
}

void DescribeTool(CLI::App& app, std::span<const AddCommandFunction> commands) {
  app.name("quavelox");
  app.description("quavelox: wavetable MIDI synthesizer tool");
  app.set_version_flag("-V,--version", "quavelox " QUAVELOX_VERSION,
                       "Print the version of quavelox and exit");
  app.require_subcommand(1);
  for (AddCommandFunction add : commands)
    add(app);
}

int RunTool(int argc, char** argv, std::span<const AddCommandFunction> commands) {
  toolCommandLine = argv;
  CLI::App app;
  DescribeTool(app, commands);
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
  // What a command printed is part of its result: a full disk or a closed pipe is a failure.
  const bool flushed = std::fflush(stdout) == 0;
  if (!flushed || std::ferror(stdout)) {
    // An earlier failed write left its error flag; only a failing flush leaves its reason.
    std::fprintf(stderr, "quavelox: standard output: write failed%s%s\n", flushed ? "" : ": ",
                 flushed ? "" : std::strerror(errno));
    return kExitFailure;
  }
  return kExitSuccess;
}
