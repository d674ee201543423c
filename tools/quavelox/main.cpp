// The quavelox tool: every command it has, in the order --help lists them.
#include "banks/bank_command.h"
#include "cli/command.h"
#include "cli/version_command.h"
#include "import/import_command.h"
#include "song/song_commands.h"

int main(int argc, char** argv) {
  constexpr AddCommandFunction kCommands[] = {AddRenderCommand, AddPlayCommand, AddStreamCommand,
                                              AddImportCommand, AddBankCommand, AddVersionCommand};
  return RunTool(argc, argv, kCommands);
}
