# Fuzz targets of the encoder. zlib checks the archive that the encoder writes into memory.
find_package(ZLIB REQUIRED)

add_executable(fuzz_encoder_pages ${CMAKE_CURRENT_LIST_DIR}/fuzz_encoder_pages.cpp)
target_link_libraries(fuzz_encoder_pages PRIVATE encoder_core ZLIB::ZLIB)
target_compile_options(fuzz_encoder_pages PRIVATE ${PA_WARNINGS} -fsanitize=fuzzer)
target_link_options(fuzz_encoder_pages PRIVATE -fsanitize=fuzzer)

# A quick pass over the seeds and the named regression inputs for ctest; fuzz/run.sh does
# the timed runs.
add_test(NAME fuzz_encoder_pages_seeds COMMAND sh -c
  "\"$1\" \"$2\" \"$3\" >/dev/null && if [ -d \"$5\" ]; then \"$4\" -runs=0 \"$3\" \"$5\"; else \"$4\" -runs=0 \"$3\"; fi"
  sh ${CMAKE_CURRENT_LIST_DIR}/seeds_fuzz_encoder_pages.sh ${CMAKE_BINARY_DIR}
  ${CMAKE_BINARY_DIR}/fuzz-seeds-ctest/fuzz_encoder_pages $<TARGET_FILE:fuzz_encoder_pages>
  ${CMAKE_CURRENT_LIST_DIR}/regressions/fuzz_encoder_pages)
