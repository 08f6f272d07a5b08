// The CRC-32 of 64,000 bytes (about one page as the encoder writes it) by each form this
// processor runs.
#include <benchmark/benchmark.h>

#include <vector>

#include "encode/encoder.h"

namespace {

void bm_crc32(benchmark::State& state)
{
    int form = (int)state.range(0);
    if (!crc32_form_ready(form)) {
        state.SkipWithError("not on this processor");
        return;
    }
    std::vector<uint8_t> buf(64000);
    for (size_t i = 0; i < buf.size(); i++) buf[i] = (uint8_t)(i * 2654435761u >> 13);
    for (auto _ : state) benchmark::DoNotOptimize(crc32_by(form, 0, buf.data(), (uint32_t)buf.size()));
    state.SetBytesProcessed((int64_t)state.iterations() * (int64_t)buf.size());
}

}  // namespace

BENCHMARK(bm_crc32)->ArgName("form")->Arg(CRC32_SLICED)->Arg(CRC32_FOLD)->Arg(CRC32_FOLD_WIDE);
BENCHMARK_MAIN();
