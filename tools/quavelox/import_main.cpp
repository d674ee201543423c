// quavelox-import: SoundFont import, with the libraries only it uses, run by the front.
#include "cli/command.h"
#include "import/font_listing.h"
#include "import/import_command.h"

int main(int argc, char** argv) {
  // `bank FONT.sf2` too: the front hands a SoundFont listing here.
  constexpr AddCommandFunction kCommands[] = {AddImportCommand, AddSoundFontListingCommand};
  return RunTool(argc, argv, kCommands);
}
