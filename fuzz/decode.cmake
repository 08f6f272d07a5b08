# Fuzz target of decode's page path: the page library, the load and rendering of every
# page and its bitmap file, all in memory.
add_executable(fuzz_decode_pages ${CMAKE_CURRENT_LIST_DIR}/fuzz_decode_pages.cpp)
target_link_libraries(fuzz_decode_pages PRIVATE decoder_core kelvane_core)
target_compile_options(fuzz_decode_pages PRIVATE ${PA_WARNINGS} -fsanitize=fuzzer)
target_link_options(fuzz_decode_pages PRIVATE -fsanitize=fuzzer)

# A quick pass over the seeds and the named regression inputs for ctest; fuzz/run.sh does
# the timed runs.
add_test(NAME fuzz_decode_pages_seeds COMMAND sh -c
  "\"$1\" \"$2\" \"$3\" >/dev/null && if [ -d \"$5\" ]; then \"$4\" -runs=0 \"$3\" \"$5\"; else \"$4\" -runs=0 \"$3\"; fi"
  sh ${CMAKE_CURRENT_LIST_DIR}/seeds_fuzz_decode_pages.sh ${CMAKE_BINARY_DIR}
  ${CMAKE_BINARY_DIR}/fuzz-seeds-ctest/fuzz_decode_pages $<TARGET_FILE:fuzz_decode_pages>
  ${CMAKE_CURRENT_LIST_DIR}/regressions/fuzz_decode_pages)
