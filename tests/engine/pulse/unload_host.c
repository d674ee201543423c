/* A host that unloads the library: loads it, loads the bank in the current directory, starts
 * output and a note, then, when asked to, stops and unloads first; dlcloses it; goes on for a
 * moment (a thread left running in unmapped code would crash now) and exits. Exit status 0
 * when everything returned. Usage: unload_host LIBRARY stop|nostop */
#include <dlfcn.h>
#include <stdint.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

int main(int argc, char** argv) {
  if (argc != 3) return 2;
  void* library = dlopen(argv[1], RTLD_NOW | RTLD_LOCAL);
  if (!library) {
    fprintf(stderr, "%s\n", dlerror());
    return 3;
  }
  int32_t (*loadDls)(void) = (int32_t(*)(void))dlsym(library, "LoadDls");
  void (*startMidi)(void) = (void (*)(void))dlsym(library, "StartMidi");
  void (*stopMidi)(void) = (void (*)(void))dlsym(library, "StopMidi");
  void (*unloadDls)(void) = (void (*)(void))dlsym(library, "UnloadDls");
  void (*midiMessage)(uint32_t) = (void (*)(uint32_t))dlsym(library, "MidiMessage");
  if (!loadDls || !startMidi || !stopMidi || !unloadDls || !midiMessage) return 4;
  if (loadDls() != 1) return 5;
  startMidi();
  midiMessage(0x90 | 69 << 8 | 100 << 16);
  usleep(300000);
  if (strcmp(argv[2], "stop") == 0) {
    stopMidi();
    unloadDls();
  }
  if (dlclose(library) != 0) return 6;
  usleep(300000);
  return 0;
}
