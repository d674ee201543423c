// quavelox-audio: the tool's commands that play on the sound device, run by the front.
#include "cli/command.h"
#include "live/live_command.h"
#include "song/song_commands.h"

int main(int argc, char** argv) {
  constexpr AddCommandFunction kCommands[] = {AddPlayCommand, AddLiveCommand};
  return RunTool(argc, argv, kCommands);
}
