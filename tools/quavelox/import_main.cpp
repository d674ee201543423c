// quavelox-import: SoundFont import, with the libraries only it uses, run by the front.
#include "cli/command.h"
#include "import/import_command.h"

int main(int argc, char** argv) {
  constexpr AddCommandFunction kCommands[] = {AddImportCommand};
  return RunTool(argc, argv, kCommands);
}
