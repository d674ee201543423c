# Wall-clock jitter and drift of the posix periodic timer (a plain program, not a benchmark).
add_executable(timer_jitter ${CMAKE_CURRENT_LIST_DIR}/timer_jitter.cpp)
target_link_libraries(timer_jitter PRIVATE quavelox_engine)
