/* A tiny C host built against the installed tree through pkg-config. With "--load" it runs in
 * a directory holding a bank and loads it. */
#include <quavelox.h>
#include <stdio.h>
#include <string.h>

int main(int argc, char** argv) {
  if (ReadMidiFile("/nonexistent/quavelox-host.mid") != 0) {
    fprintf(stderr, "host.c: a missing MIDI file was accepted\n");
    return 1;
  }
  if (GetVolume() != 1.0f || GetMuteVolume() != 0) {
    fprintf(stderr, "host.c: settings do not start at full volume, unmuted\n");
    return 1;
  }
  if (argc > 1 && strcmp(argv[1], "--load") == 0) {
    if (LoadDls() != 1) {
      fprintf(stderr, "host.c: the installed bank did not load\n");
      return 1;
    }
    UnloadDls();
  }
  printf("c host ok\n");
  return 0;
}
