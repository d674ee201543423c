# The tool's song planner (tempo map over merged-stream bytes) fed arbitrary bytes.
quavelox_add_fuzzer(fuzz_song_plan ${CMAKE_CURRENT_LIST_DIR}/fuzz_song_plan.cpp)
target_link_libraries(fuzz_song_plan PRIVATE quavelox_tool_song)
