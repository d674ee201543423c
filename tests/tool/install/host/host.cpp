// A tiny C++ host built against the installed tree through find_package(Quavelox).
#include <quavelox.h>

#include <cstdio>
#include <fstream>

int main(int argc, char** argv) {
  if (argc < 2) return 2;
  // A MIDI file with one empty track: the engine accepts it.
  const unsigned char song[] = {'M',  'T', 'h', 'd', 0,   0, 0, 6, 0, 0,    0,    1,    0x01,
                                0xE0, 'M', 'T', 'r', 'k', 0, 0, 0, 4, 0x00, 0xFF, 0x2F, 0x00};
  std::ofstream(argv[1], std::ios::binary).write(reinterpret_cast<const char*>(song), sizeof song);
  if (ReadMidiFile(argv[1]) != 1) {
    std::fprintf(stderr, "host.cpp: the engine refused a valid MIDI file\n");
    return 1;
  }
  SetReverbTime(0);
  std::printf("c++ host ok, reverb %d ms\n", static_cast<int>(GetReverbTime()));
  return 0;
}
