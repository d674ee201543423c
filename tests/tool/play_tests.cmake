# `quavelox play` against private PulseAudio servers, driving the built tool. One at a time:
# each test runs its own server, and timing checks suffer when several share the machine.
add_executable(play_tests ${CMAKE_CURRENT_LIST_DIR}/play_test.cpp)
target_link_libraries(play_tests PRIVATE quavelox_tool_song quavelox_test_support GTest::gtest_main)
target_compile_definitions(play_tests PRIVATE QUAVELOX_TOOL_PATH="$<TARGET_FILE:quavelox_cli>")
add_dependencies(play_tests quavelox_cli)
gtest_discover_tests(play_tests WORKING_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR}
  PROPERTIES LABELS pulse RESOURCE_LOCK sound_server TIMEOUT 60
    # libpulse keeps a few blocks to the end of a process; LeakSanitizer is told about them.
    ENVIRONMENT "LSAN_OPTIONS=suppressions=${PROJECT_SOURCE_DIR}/tests/engine/pulse/lsan.supp"
  DISCOVERY_TIMEOUT 60)
