# The master stage over a full tick of 2205 frames, on the echo and the direct path.
quavelox_add_bench(bench_master_mix ${CMAKE_CURRENT_LIST_DIR}/master_mix_bench.cpp)
