# The SoundFont importer, the bank files it writes and the import and bank commands.
add_library(quavelox_sf2_builder STATIC ${CMAKE_CURRENT_LIST_DIR}/import_sf2_builder.cpp
  ${CMAKE_CURRENT_LIST_DIR}/import_engine_bank.cpp
  ${CMAKE_CURRENT_LIST_DIR}/import_engine_render.cpp
  ${CMAKE_CURRENT_LIST_DIR}/import_audio_measure.cpp)
target_link_libraries(quavelox_sf2_builder PUBLIC quavelox_tool_import quavelox_test_support)
target_include_directories(quavelox_sf2_builder PUBLIC ${CMAKE_CURRENT_LIST_DIR})

quavelox_add_test(import_tests SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/import_convert_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/import_envelope_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/import_bad_input_test.cpp
  LIBS quavelox_sf2_builder)

quavelox_add_test(bank_command_tests SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/bank_command_test.cpp
  LIBS quavelox_sf2_builder)
target_compile_definitions(bank_command_tests PRIVATE
  QUAVELOX_TOOL_PATH="$<TARGET_FILE:quavelox_cli>")

# The default bank through the engine on the virtual device, and the search that finds it.
quavelox_add_test(import_quality_tests SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/import_quality_test.cpp
  LIBS quavelox_sf2_builder ${CMAKE_DL_LIBS})
target_compile_definitions(import_quality_tests PRIVATE
  QUAVELOX_DEFAULT_BANK_DIR="${PROJECT_BINARY_DIR}/share/quavelox/bank"
  QUAVELOX_LIBRARY_PATH="$<TARGET_FILE:quavelox>")
add_dependencies(import_quality_tests quavelox)
if(TARGET default_bank)
  add_dependencies(import_quality_tests default_bank)
endif()
