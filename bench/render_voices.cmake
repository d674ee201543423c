# RenderVoices with 32 voices over one 40 ms tick (882 frames).
quavelox_add_bench(render_voices_bench ${CMAKE_CURRENT_LIST_DIR}/render_voices_bench.cpp)
target_include_directories(render_voices_bench PRIVATE ${PROJECT_SOURCE_DIR}/tests)
