# Benchmarks of the page library (the shared library, as decode links it); the archives
# are made at start by the encoder, linked in.
add_executable(bench_kelvane ${CMAKE_CURRENT_LIST_DIR}/bench_kelvane.cpp)
target_link_libraries(bench_kelvane PRIVATE kelvane encoder_core benchmark::benchmark)
target_compile_options(bench_kelvane PRIVATE ${PA_WARNINGS})
