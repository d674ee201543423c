# The loudness and pitch comparison of an imported bank with FluidSynth (import_loudness.sh).
add_executable(import_loudness_compare
  ${CMAKE_CURRENT_LIST_DIR}/import_loudness_compare.cpp
  ${PROJECT_SOURCE_DIR}/tests/tool/import/import_audio_measure.cpp
  ${PROJECT_SOURCE_DIR}/tests/tool/import/import_engine_render.cpp)
target_include_directories(import_loudness_compare PRIVATE ${PROJECT_SOURCE_DIR}/tests)
target_link_libraries(import_loudness_compare PRIVATE quavelox_tool_import quavelox_host quavelox_engine)
