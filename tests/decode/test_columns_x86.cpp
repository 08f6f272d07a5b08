// The x86 vector forms of the column codes against the portable 8 x 8 blocks, on sizes
// around their tiles (16 columns by 64 rows, 32 by 128), and of codes 2 and 3 against the
// portable rows; a form this processor cannot run is reported as skipped.
#include <gtest/gtest.h>

#include "decode/page_columns_x86.h"
#include "tests/decode/decode_harness.h"

using namespace dec;

namespace {

typedef void (*columns_form)(const uint8_t*, uint8_t*, uint32_t, uint32_t, uint32_t, uint32_t);

class ColumnsX86 : public ::testing::TestWithParam<int> {
protected:
    void SetUp() override
    {
        if (!vector_form_ready(GetParam()))
            GTEST_SKIP() << vector_form_name(GetParam()) << " is not on this processor";
    }
};

INSTANTIATE_TEST_SUITE_P(Forms, ColumnsX86, ::testing::Values((int)FORM_SSE2, (int)FORM_AVX2),
                         [](const ::testing::TestParamInfo<int>& i) { return std::string(vector_form_name(i.param)); });

TEST_P(ColumnsX86, GivesThePortablePicture)
{
    columns_form run = GetParam() == FORM_AVX2 ? columns_to_dib_avx2 : columns_to_dib_sse2;
    const uint32_t widths[] = {1, 15, 16, 17, 31, 32, 33, 48, 63, 64, 65, 1000};
    const uint32_t heights[] = {1, 8, 63, 64, 65, 71, 72, 127, 128, 129, 136, 255, 256, 257, 512};
    uint32_t seed = 4242;
    for (uint32_t rot = 5; rot <= 8; rot++) {
        for (uint32_t w : widths) {
            for (uint32_t h : heights) {
                uint32_t r = (h + 7) / 8, stride = dib_stride(w), row_bytes = (w + 7) / 8;
                bytes strip((size_t)w * r);
                for (uint8_t& b : strip) b = (uint8_t)((seed = seed * 1103515245u + 12345) >> 16);
                bytes want((size_t)stride * h, 0xA5), got((size_t)stride * h, 0xA5);
                column_blocks(strip.data(), want.data(), rot, w, h, stride, 0, row_bytes, 0, r);
                run(strip.data(), got.data(), rot, w, h, stride);
                ASSERT_EQ(got, want) << vector_form_name(GetParam()) << " rot " << rot << " w " << w << " h " << h;
            }
        }
    }
}

// The form forced through the switch is the one that renders: a whole picture through
// strip_to_dib_fail in the forced form matches the portable one.
TEST_P(ColumnsX86, ForcedFormRendersThePortablePicture)
{
    const uint32_t w = 300, h = 260;
    bytes strip((size_t)w * ((h + 7) / 8));
    uint32_t seed = 99;
    for (uint8_t& b : strip) b = (uint8_t)((seed = seed * 1103515245u + 12345) >> 16);
    for (uint32_t rot = 5; rot <= 8; rot++) {
        bytes want((size_t)dib_stride(w) * h), got(want.size());
        force_decoder_form(FORM_PORTABLE);
        ASSERT_EQ(strip_to_dib_fail(strip.data(), want.data(), rot, w, h), 0);
        force_decoder_form(GetParam());
        EXPECT_EQ(decoder_form(), GetParam());
        ASSERT_EQ(strip_to_dib_fail(strip.data(), got.data(), rot, w, h), 0);
        force_decoder_form(FORM_COUNT);
        ASSERT_EQ(got, want) << "rot " << rot;
    }
}

// Codes 2 and 3, rows read from the right: widths around the forms' least rows (16 and 32
// bytes) and their steps, at every count of tail bits, against the portable form.
TEST_P(ColumnsX86, ReversedRowsGiveThePortablePicture)
{
    const uint32_t widths[] = {120, 121, 127, 128, 129, 135, 136, 137, 183, 191, 192, 193, 249, 255, 256,
                               257, 263, 264, 265, 313, 320, 321, 447, 449, 1000, 1003};
    uint32_t seed = 77;
    for (uint32_t rot = 2; rot <= 3; rot++)
        for (uint32_t w : widths)
            for (uint32_t h : {1u, 3u}) {
                bytes strip((size_t)h * ((w + 7) / 8));
                for (uint8_t& b : strip) b = (uint8_t)((seed = seed * 1103515245u + 12345) >> 16);
                bytes want((size_t)dib_stride(w) * h, 0xA5), got(want.size(), 0x5A);
                force_decoder_form(FORM_PORTABLE);
                ASSERT_EQ(strip_to_dib_fail(strip.data(), want.data(), rot, w, h), 0);
                force_decoder_form(GetParam());
                ASSERT_EQ(strip_to_dib_fail(strip.data(), got.data(), rot, w, h), 0);
                force_decoder_form(FORM_COUNT);
                ASSERT_EQ(got, want) << "rot " << rot << " w " << w << " h " << h;
            }
    // the form itself ran on rows of its length, not the portable one in its place
    bytes row(32), out(32);
    EXPECT_EQ(reversed_row_by_form(row.data(), out.data(), 32, 0, GetParam()), 1);
}

}  // namespace
