# ReadMidiFile fed arbitrary bytes through a temporary file.
quavelox_add_fuzzer(fuzz_midi_file ${CMAKE_CURRENT_LIST_DIR}/fuzz_midi_file.cpp)
