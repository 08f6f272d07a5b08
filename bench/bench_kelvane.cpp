// Benchmarks of the page library: opening a 256-page archive of about 16 MB and one of
// about 100 KB (the open reads the same records whatever the strips weigh), and loading
// page 200 of the large one. The archives are made once, by the encoder run in-process.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "encode/encoder.h"
#include "kelvane/kelvane.h"

namespace {

std::string command;

char* bench_command_line(void)
{
    return &command[0];
}

void no_console(sys_file, const void*, uint32_t) {}

// A 1-bit bitmap of w x h with a pseudo-random picture, palette black then white.
void write_bmp(const std::string& path, uint32_t w, uint32_t h, uint32_t seed)
{
    uint32_t stride = ((w + 7) / 8 + 3) & ~3u;
    std::vector<uint8_t> b(62 + stride * h, 0);
    auto le32 = [&](uint32_t at, uint32_t v) {
        for (int i = 0; i < 4; i++) b[at + i] = (uint8_t)(v >> (8 * i));
    };
    b[0] = 'B', b[1] = 'M';
    le32(2, (uint32_t)b.size());
    le32(10, 62);
    le32(14, 40);
    le32(18, w);
    le32(22, h);
    b[26] = 1, b[28] = 1;
    le32(46, 2);
    b[58] = b[59] = b[60] = 0xFF;
    uint32_t s = seed;
    for (uint32_t i = 62; i < b.size(); i++) {
        s = s * 1103515245u + 12345;
        b[i] = (uint8_t)(s >> 16);
    }
    std::ofstream(path, std::ios::binary).write((const char*)b.data(), (std::streamsize)b.size());
}

// 256 pages of w x h with /r=1 and short names, through an echo file; returns the archive path.
std::string make_archive(const std::string& name, uint32_t w, uint32_t h)
{
    std::string dir = "bench_kelvane_work/" + name;
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
    std::filesystem::create_directories(dir, ec);
    std::string list;
    for (uint32_t i = 0; i < 256; i++) {
        std::string page = dir + "/" + std::to_string(i) + ".bmp";
        write_bmp(page, w, h, i);
        list += page + "\r\n";
    }
    std::ofstream(dir + "/pages.txt", std::ios::binary) << list;
    std::string zip = dir + ".zip";
    command = "encode /r=1 /d=" + zip + " /s=" + dir + "/pages.txt";
    sys.command_line = bench_command_line;
    sys.console_write = no_console;
    encode_run();
    sys = sys_default;
    std::filesystem::remove_all(dir, ec);
    return zip;
}

struct archives {
    std::string big;    // 256 pages of 1024 x 511: strips of 65,408 bytes
    std::string small;  // 256 pages of 48 x 64: strips of 384 bytes
};

const archives& the_archives(void)
{
    static archives a = {make_archive("big", 1024, 511), make_archive("small", 48, 64)};
    return a;
}

void open_archive(benchmark::State& state, const std::string& zip)
{
    uint32_t count = 0;
    for (auto _ : state) {
        if (init_tif_fail(zip.c_str(), &count) != 0) {
            state.SkipWithError("init_tif_fail refused the archive");
            break;
        }
        fini_tif();
    }
    state.counters["pages"] = count;
    std::error_code ec;
    state.counters["file_bytes"] = (double)std::filesystem::file_size(zip, ec);
}

void BM_open_16mb(benchmark::State& state)
{
    open_archive(state, the_archives().big);
}

void BM_open_100kb(benchmark::State& state)
{
    open_archive(state, the_archives().small);
}

// The full form of page 200 into a buffer sized from its information form.
void BM_load_page_200(benchmark::State& state)
{
    uint32_t count = 0;
    if (init_tif_fail(the_archives().big.c_str(), &count) != 0 || count <= 200) {
        state.SkipWithError("no page 200");
        return;
    }
    uint16_t w, h, rot;
    uint32_t offset, byte_cnt, name_len;
    tif_get_page_fail(200, &w, &h, &rot, &offset, &byte_cnt, &name_len, 0, 0);
    std::vector<uint8_t> strip(byte_cnt);
    char name[256];
    for (auto _ : state) {
        if (tif_get_page_fail(200, &w, &h, &rot, &offset, &byte_cnt, &name_len, strip.data(), name) != 0) {
            state.SkipWithError("tif_get_page_fail failed");
            break;
        }
        benchmark::DoNotOptimize(strip.data());
    }
    state.SetBytesProcessed((int64_t)state.iterations() * byte_cnt);
    fini_tif();
}

// What decode does for one page at the start: open, every page's information, page 200 whole.
void BM_open_and_load_page_200(benchmark::State& state)
{
    std::vector<uint8_t> strip(65536);
    char name[256];
    for (auto _ : state) {
        uint32_t count = 0;
        if (init_tif_fail(the_archives().big.c_str(), &count) != 0) {
            state.SkipWithError("init_tif_fail refused the archive");
            break;
        }
        uint16_t w, h, rot;
        uint32_t offset, byte_cnt, name_len;
        for (uint32_t i = 0; i < count; i++) tif_get_page_fail(i, &w, &h, &rot, &offset, &byte_cnt, &name_len, 0, 0);
        tif_get_page_fail(200, &w, &h, &rot, &offset, &byte_cnt, &name_len, strip.data(), name);
        benchmark::DoNotOptimize(strip.data());
        fini_tif();
    }
}

}  // namespace

BENCHMARK(BM_open_16mb);
BENCHMARK(BM_open_100kb);
BENCHMARK(BM_load_page_200);
BENCHMARK(BM_open_and_load_page_200);
BENCHMARK_MAIN();
