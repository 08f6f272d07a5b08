# Fuzz targets of the encoder. zlib checks the archive that the encoder writes into memory.
find_package(ZLIB REQUIRED)

add_executable(fuzz_encoder_pages ${CMAKE_CURRENT_LIST_DIR}/fuzz_encoder_pages.cpp)
target_link_libraries(fuzz_encoder_pages PRIVATE encoder_core ZLIB::ZLIB)
target_compile_options(fuzz_encoder_pages PRIVATE ${PA_WARNINGS} -fsanitize=fuzzer)
target_link_options(fuzz_encoder_pages PRIVATE -fsanitize=fuzzer)
pa_fuzz_seed_test(fuzz_encoder_pages)
