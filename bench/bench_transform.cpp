// One 1000 x 512 page through the transform of every code in every vector form (portable,
// SSE2, AVX2); random rows, bottom-up as most files are.
#include <benchmark/benchmark.h>

#include <vector>

#include "encode/encoder.h"

namespace {

enum { PAGE_W = 1000, PAGE_H = 512 };

// The page's rows in work_buf, and its record with the strip row length of `code`.
page_rec make_page(uint32_t code)
{
    page_rec pg{};
    pg.width = PAGE_W;
    pg.height = PAGE_H;
    pg.top_down = 0;
    pg.bmp_stride = (PAGE_W + 31) / 32 * 4;
    pg.bmp_bytes = pg.bmp_stride * PAGE_H;
    uint32_t strip_pixels = code >= 5 ? PAGE_H : PAGE_W;
    uint32_t strip_rows = code >= 5 ? PAGE_W : PAGE_H;
    pg.strip_row_bytes = (strip_pixels + 7) / 8;
    pg.strip_bytes = pg.strip_row_bytes * strip_rows;
    uint32_t seed = 12345;
    for (uint32_t i = 0; i < pg.bmp_bytes; i++) {
        seed = seed * 1103515245u + 12345u;
        enc.work_buf[i] = (uint8_t)(seed >> 16);
    }
    return pg;
}

// Arguments: the code and the vector form. Codes 1 to 4 take the rows as read (the
// portable form turns work_buf to strip polarity each time it runs, which it keeps doing).
void bm_transform(benchmark::State& state)
{
    uint32_t code = (uint32_t)state.range(0);
    int form = (int)state.range(1);
    if (!vector_form_ready(form)) {
        state.SkipWithError("not on this processor");
        return;
    }
    page_rec pg = make_page(code);
    std::vector<uint8_t> strip(pg.strip_bytes);
    for (auto _ : state) {
        if (code <= 4)
            transform_rows(&pg, strip.data(), code, form);
        else
            transpose_page(&pg, strip.data(), code, form);
        benchmark::DoNotOptimize(strip.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed((int64_t)state.iterations() * pg.strip_bytes);
}

}  // namespace

BENCHMARK(bm_transform)
    ->ArgNames({"code", "form"})
    ->ArgsProduct({{1, 2, 3, 4, 5, 6, 7, 8}, {FORM_PORTABLE, FORM_SSE2, FORM_AVX2}})
    ->Unit(benchmark::kMicrosecond);
BENCHMARK_MAIN();
