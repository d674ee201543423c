# `quavelox play` against a private PulseAudio server, driving the built tool.
quavelox_add_test(play_tests SOURCES ${CMAKE_CURRENT_LIST_DIR}/play_test.cpp LIBS quavelox_tool)
target_compile_definitions(play_tests PRIVATE QUAVELOX_TOOL_PATH="$<TARGET_FILE:quavelox_cli>")
add_dependencies(play_tests quavelox_cli)
