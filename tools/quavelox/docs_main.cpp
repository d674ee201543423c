// quavelox-docs: writes the man page and the bash completion from the tool's command line, every
// command with its real options (those of play, live and import too, which the front hands on),
// at build time. Usage: quavelox-docs MAN_PAGE COMPLETION BANK_DIR
#include <cstdio>
#include <fstream>

#include "banks/bank_command.h"
#include "cli/command.h"
#include "cli/manual.h"
#include "cli/version_command.h"
#include "import/import_command.h"
#include "live/live_command.h"
#include "song/song_commands.h"

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: quavelox-docs MAN_PAGE COMPLETION BANK_DIR\n");
    return kExitUsage;
  }
  // The order of main.cpp's list, which --help follows.
  constexpr AddCommandFunction kCommands[] = {AddRenderCommand, AddPlayCommand,   AddLiveCommand,
                                              AddStreamCommand, AddImportCommand, AddBankCommand,
                                              AddVersionCommand};
  CLI::App app;
  DescribeTool(app, kCommands);
  std::ofstream man(argv[1]), completion(argv[2]);
  WriteManPage(app, ManualPaths{argv[3]}, man);
  WriteBashCompletion(app, completion);
  man.close();
  completion.close();
  if (!man || !completion) {
    std::fprintf(stderr, "quavelox-docs: could not write %s or %s\n", argv[1], argv[2]);
    return kExitFailure;
  }
  return kExitSuccess;
}
