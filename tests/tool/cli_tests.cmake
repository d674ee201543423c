# The command line, run in-process through RunTool.
quavelox_add_test(cli_tests SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/cli_test.cpp
  LIBS "$<LINK_LIBRARY:WHOLE_ARCHIVE,quavelox_tool>")
