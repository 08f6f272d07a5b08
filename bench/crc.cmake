# Benchmarks of the encoder's CRC-32: each form it has over one page's worth of bytes.
add_executable(bench_crc ${CMAKE_CURRENT_LIST_DIR}/bench_crc.cpp)
target_link_libraries(bench_crc PRIVATE encoder_core benchmark::benchmark)
target_compile_options(bench_crc PRIVATE ${PA_WARNINGS})
