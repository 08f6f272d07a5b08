// The x86 vector forms of the column codes against the portable 8 x 8 blocks, on sizes
// around their tiles (16 columns by 64 rows, 32 by 128); AVX2 where this processor has it.
#include <gtest/gtest.h>

#include "decode/page_columns_x86.h"
#include "tests/decode/decode_harness.h"

using namespace dec;

TEST(ColumnsX86, BothFormsGiveThePortablePicture)
{
    typedef void (*form)(const uint8_t*, uint8_t*, uint32_t, uint32_t, uint32_t, uint32_t);
    struct {
        const char* name;
        form run;
        bool here;
    } forms[] = {{"sse2", columns_to_dib_sse2, true}, {"avx2", columns_to_dib_avx2, cpu_has_avx2() != 0}};
    const uint32_t widths[] = {1, 15, 16, 17, 31, 32, 33, 48, 63, 64, 65, 1000};
    const uint32_t heights[] = {1, 8, 63, 64, 65, 71, 72, 127, 128, 129, 136, 255, 256, 257, 512};
    uint32_t seed = 4242;
    for (const auto& f : forms) {
        if (!f.here) {
            printf("no %s on this processor\n", f.name);
            continue;
        }
        for (uint32_t rot = 5; rot <= 8; rot++) {
            for (uint32_t w : widths) {
                for (uint32_t h : heights) {
                    uint32_t r = (h + 7) / 8, stride = dib_stride(w), row_bytes = (w + 7) / 8;
                    bytes strip((size_t)w * r);
                    for (uint8_t& b : strip) b = (uint8_t)((seed = seed * 1103515245u + 12345) >> 16);
                    bytes want((size_t)stride * h, 0xA5), got((size_t)stride * h, 0xA5);
                    column_blocks(strip.data(), want.data(), rot, w, h, stride, 0, row_bytes, 0, r);
                    f.run(strip.data(), got.data(), rot, w, h, stride);
                    ASSERT_EQ(got, want) << f.name << " rot " << rot << " w " << w << " h " << h;
                }
            }
        }
    }
}
