# The command line, run as a process of the built tool.
quavelox_add_test(cli_tests SOURCES ${CMAKE_CURRENT_LIST_DIR}/cli_test.cpp LIBS)
target_compile_definitions(cli_tests PRIVATE QUAVELOX_TOOL_PATH="$<TARGET_FILE:quavelox_cli>")
add_dependencies(cli_tests quavelox_cli)
