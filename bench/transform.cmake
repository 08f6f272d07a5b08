# Benchmarks of the page transform: one page's rows into its strip, codes 5 to 8 in the
# portable and the widest form, beside the row copy of code 1.
add_executable(bench_transform ${CMAKE_CURRENT_LIST_DIR}/bench_transform.cpp)
target_link_libraries(bench_transform PRIVATE encoder_core benchmark::benchmark)
target_compile_options(bench_transform PRIVATE ${PA_WARNINGS})
