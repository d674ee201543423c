# render, play and stream: the WAV writer uses libsndfile; the progress displays ask the
# platform whether stderr is a terminal (a tool-only platform piece, kept out of the library).
pkg_check_modules(SNDFILE REQUIRED IMPORTED_TARGET sndfile)
target_link_libraries(quavelox_tool PUBLIC PkgConfig::SNDFILE)
target_sources(quavelox_tool PRIVATE ${PROJECT_SOURCE_DIR}/src/platform/posix/terminal.cpp)
