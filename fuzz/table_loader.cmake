# Table-file parser fed arbitrary bytes.
quavelox_add_fuzzer(fuzz_table_loader ${CMAKE_CURRENT_LIST_DIR}/fuzz_table_loader.cpp)
