// The fixed block over a header region, with the hash-chain search of deflate_head_fail and
// with the exhaustive search of every earlier position: 1, 16 and 256 pages.
#include <benchmark/benchmark.h>

#include "encode/deflate_search.h"
#include "encode/encoder.h"
#include "tests/support/header_region.h"

namespace {

// A header region of n pages of 1024 x 511 with names of 5 to 7 bytes, orientation 1.
void make_region(uint32_t n)
{
    std::vector<region_page> pages;
    for (uint32_t i = 0; i < n; i++) pages.push_back({1024, 511, 5u + (i >= 10) + (i >= 100)});
    free_header_region();
    build_header_region(1, pages);
}

// The greedy loop of deflate_head_fail with the exhaustive search in place of the chains.
void deflate_exhaustive(void)
{
    for (uint32_t i = 0; i < WORK_BUF_BYTES; i++) enc.work_buf[i] = 0;
    enc.out_byte = enc.out_bit = 0;
    put_bits(0, 1, BITS_CODE_ORDER);
    put_bits(2, 2, BITS_CODE_ORDER);
    const uint8_t* data = enc.tif_image;
    uint32_t size = enc.head_size;
    put_literal(data[0]);
    for (uint32_t p = 1; p < size;) {
        uint32_t d = 0;
        uint32_t best = longest_match_exhaustive(data, size, p, &d);
        if (best >= 3) {
            put_pair_fail(best, d);
            p += best;
        } else {
            put_literal(data[p]);
            p++;
        }
    }
    put_length(0);
}

void bm_hash_chains(benchmark::State& state)
{
    make_region((uint32_t)state.range(0));
    for (auto _ : state) {
        deflate_head_fail();
        benchmark::DoNotOptimize(enc.out_byte);
    }
    state.SetBytesProcessed((int64_t)state.iterations() * enc.head_size);
    state.counters["block_bytes"] = enc.out_byte + 1;
}

void bm_exhaustive(benchmark::State& state)
{
    make_region((uint32_t)state.range(0));
    for (auto _ : state) {
        deflate_exhaustive();
        benchmark::DoNotOptimize(enc.out_byte);
    }
    state.SetBytesProcessed((int64_t)state.iterations() * enc.head_size);
    state.counters["block_bytes"] = enc.out_byte + 1;
}

}  // namespace

BENCHMARK(bm_hash_chains)->Arg(1)->Arg(16)->Arg(256)->Unit(benchmark::kMicrosecond);
BENCHMARK(bm_exhaustive)->Arg(1)->Arg(16)->Arg(256)->Unit(benchmark::kMicrosecond);
BENCHMARK_MAIN();
