# Fuzz target of the page library: mutated archives, served from memory through the call
# seam, through the open, the information form of every page and the full form.
add_executable(fuzz_kelvane ${CMAKE_CURRENT_LIST_DIR}/fuzz_kelvane.cpp)
target_link_libraries(fuzz_kelvane PRIVATE kelvane_core)
target_compile_options(fuzz_kelvane PRIVATE ${PA_WARNINGS} -fsanitize=fuzzer)
target_link_options(fuzz_kelvane PRIVATE -fsanitize=fuzzer)
pa_fuzz_seed_test(fuzz_kelvane)
