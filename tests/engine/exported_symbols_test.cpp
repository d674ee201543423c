// The shared library's dynamic symbol table: the 19 exports' plain names, the embedding API's
// functions, and nothing else (no test double, no internal function).
#include <gtest/gtest.h>

#include <cstdio>
#include <set>
#include <sstream>
#include <string>

namespace {

const std::set<std::string> kExports = {
    "ClosePlay", "GetMuteReverb", "GetMuteVolume", "GetReverbGain", "GetReverbTime", "GetVolume",
    "LoadDls", "MidiMessage", "MuteReverb", "MuteVolume", "PausePlay", "ReadMidiFile",
    "SetReverbGain", "SetReverbTime", "SetVolume", "StartMidi", "StopMidi", "TimerCallBack",
    "UnloadDls",
    // include/quavelox_engine.h
    "quavelox_engine_open", "quavelox_engine_close", "quavelox_engine_message",
    "quavelox_engine_render", "quavelox_engine_set_volume", "quavelox_engine_set_reverb_gain",
    "quavelox_engine_set_reverb_time", "quavelox_engine_mute_volume",
    "quavelox_engine_mute_reverb"};

// Defined dynamic symbols, as nm lists them: "address type name".
std::set<std::string> DefinedDynamicSymbols(const std::string& library) {
  // The quotes keep a path with spaces as one argument, and --defined-only drops the symbols the
  // library merely imports.
  std::string command = "nm -D --defined-only '" + library + "'";
  FILE* pipe = popen(command.c_str(), "r");
  // An empty set differs from the expected names, so a failed popen fails the test instead of
  // passing it.
  if (!pipe) return {};
  std::string out;
  char chunk[4096];
  while (size_t n = fread(chunk, 1, sizeof chunk, pipe))
    out.append(chunk, n);
  // Catches a missing or failing nm, whose partial output would otherwise look like missing
  // exports.
  EXPECT_EQ(pclose(pipe), 0) << command;
  std::set<std::string> names;
  std::istringstream lines(out);
  std::string line;
  while (std::getline(lines, line)) {
    std::istringstream fields(line);
    std::string address, type, name;
    // A line without all three fields adds no name.
    if (fields >> address >> type >> name) names.insert(name);
  }
  return names;
}

TEST(ExportedSymbols, ExactlyTheExportsAndTheEmbeddingApi) {
  EXPECT_EQ(DefinedDynamicSymbols(QUAVELOX_LIBRARY_PATH), kExports);
}

}  // namespace
