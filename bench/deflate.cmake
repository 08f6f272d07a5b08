# Benchmarks of the compressor's longest-match search: the hash chains against the
# exhaustive search they must equal, over header regions made by the encoder's layout code.
add_executable(bench_deflate ${CMAKE_CURRENT_LIST_DIR}/bench_deflate.cpp
  ${CMAKE_SOURCE_DIR}/tests/support/header_region.cpp)
target_link_libraries(bench_deflate PRIVATE encoder_core benchmark::benchmark)
target_compile_options(bench_deflate PRIVATE ${PA_WARNINGS})
