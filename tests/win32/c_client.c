/* A Windows host written in C: built against quavelox.h and linked with the DLL's import
 * library, so the loader binds every call by its decorated name at start-up. It checks a few
 * answers that need no bank and no settings file. */
#include <stdio.h>

#include "quavelox.h"

static int failures = 0;

static void Check(int ok, const char* what) {
  printf("%s: %s\n", ok ? "ok" : "FAILED", what);
  if (!ok) ++failures;
}

int main(void) {
  ClosePlay();
  Check(GetVolume() == 1.0f, "the volume starts at 1.0");
  Check(GetReverbGain() == 0.0f && GetReverbTime() == 0, "the echo starts off");
  Check(GetMuteVolume() == 0 && GetMuteReverb() == 0, "nothing starts muted");
  /* No bank here: the box returns at once without a display, and the load fails. */
  Check(LoadDls() == 0, "LoadDls fails without a bank");
  UnloadDls();
  Check(ReadMidiFile("no-such-file.mid") == 0, "ReadMidiFile fails on a missing file");
  return failures == 0 ? 0 : 1;
}
