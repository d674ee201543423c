// The quavelox tool's front: every command, in the order --help lists them. Render, stream,
// bank and version run here, on an engine without a sound device; play, live and import run in
// programs of their own that load the audio, MIDI and SoundFont libraries only they use.
#include "banks/bank_command.h"
#include "cli/command.h"
#include "cli/delegate.h"
#include "cli/version_command.h"
#include "import/import_command.h"
#include "live/live_command.h"
#include "song/song_commands.h"

namespace {

void AddPlay(CLI::App& app) {
  AddDelegatedCommand(app, "play", kPlayDescription, "quavelox-audio");
}

void AddLive(CLI::App& app) {
  AddDelegatedCommand(app, "live", kLiveDescription, "quavelox-audio");
}

void AddImport(CLI::App& app) {
  AddDelegatedCommand(app, "import", kImportDescription, "quavelox-import");
}

}  // namespace

int main(int argc, char** argv) {
  constexpr AddCommandFunction kCommands[] = {AddRenderCommand, AddPlay,   AddLive,
                                              AddStreamCommand, AddImport, AddBankCommand,
                                              AddVersionCommand};
  return RunTool(argc, argv, kCommands);
}
