# The voice phase of one 40 ms tick: today's interleaved kernels against the plane kernels.
quavelox_add_bench(plane_kernels_bench ${CMAKE_CURRENT_LIST_DIR}/plane_kernels_bench.cpp)
