# The SoundFont importer (structure check, libgig, conversion) fed arbitrary files.
quavelox_add_fuzzer(fuzz_sf2_import ${CMAKE_CURRENT_LIST_DIR}/fuzz_sf2_import.cpp)
target_link_libraries(fuzz_sf2_import PRIVATE quavelox_tool_import)
