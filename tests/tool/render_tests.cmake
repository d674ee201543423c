# The sequencer, the WAV writer and the render, stream and play commands.
quavelox_add_test(render_sequencer_tests SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/render_sequencer_test.cpp
  LIBS quavelox_tool_song)
quavelox_add_test(render_song_tests SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/render_song_test.cpp
  LIBS quavelox_tool_song)
