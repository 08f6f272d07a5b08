# Fuzz target of decode's page path: the page library, the load and rendering of every
# page and its bitmap file, all in memory.
add_executable(fuzz_decode_pages ${CMAKE_CURRENT_LIST_DIR}/fuzz_decode_pages.cpp)
target_link_libraries(fuzz_decode_pages PRIVATE decoder_core kelvane_core)
target_compile_options(fuzz_decode_pages PRIVATE ${PA_WARNINGS} -fsanitize=fuzzer)
target_link_options(fuzz_decode_pages PRIVATE -fsanitize=fuzzer)
pa_fuzz_seed_test(fuzz_decode_pages)
