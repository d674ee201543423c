# Settings-file edit planner fed arbitrary existing files.
quavelox_add_fuzzer(fuzz_profile_edit ${CMAKE_CURRENT_LIST_DIR}/fuzz_profile_edit.cpp)
