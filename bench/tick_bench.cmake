# The timer tick at 40 ms with 32 voices sounding.
quavelox_add_bench(tick_bench ${CMAKE_CURRENT_LIST_DIR}/tick_bench.cpp
  ${PROJECT_SOURCE_DIR}/tests/support/fixture_bank.cpp)
target_include_directories(tick_bench PRIVATE ${PROJECT_SOURCE_DIR}/tests)
