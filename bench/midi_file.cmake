# ReadMidiFile on a dense 1 MB song and on the crafted hostile files.
quavelox_add_bench(midi_file_bench
  ${CMAKE_CURRENT_LIST_DIR}/midi_file_bench.cpp
  ${PROJECT_SOURCE_DIR}/tests/midifile/midi_fixtures.cpp)
target_include_directories(midi_file_bench PRIVATE ${PROJECT_SOURCE_DIR}/tests/midifile)
