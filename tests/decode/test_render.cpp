// Rendering: a strip turned back into a bottom-up picture for every orientation code,
// against a plain pixel-by-pixel model; and loading pages of real archives.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/decode/decode_harness.h"
#include "tests/kelvane/kelvane_fixtures.h"

using namespace dec;

static uint32_t le32_at(const uint8_t* p)
{
    return (uint32_t)p[0] | (uint32_t)p[1] << 8 | (uint32_t)p[2] << 16 | (uint32_t)p[3] << 24;
}

// The picture bytes pixel by pixel: each picture pixel is the strip pixel that the inverse of
// the orientation maps it to; a strip bit 0 sets the picture bit in memory row h - 1 - y.
static bytes model_dib(const bytes& strip, uint32_t rot, uint32_t w, uint32_t h)
{
    uint32_t stride = ((w + 7) / 8 + 3) & ~3u;
    uint32_t r = rot < 5 ? (w + 7) / 8 : (h + 7) / 8;
    bytes d((size_t)stride * h, 0);
    for (uint32_t y = 0; y < h; y++) {
        for (uint32_t x = 0; x < w; x++) {
            uint32_t k, n;
            switch (rot) {
            case 1: k = y, n = x; break;
            case 2: k = y, n = w - 1 - x; break;
            case 3: k = h - 1 - y, n = w - 1 - x; break;
            case 4: k = h - 1 - y, n = x; break;
            case 5: k = x, n = y; break;
            case 6: k = w - 1 - x, n = y; break;
            case 7: k = w - 1 - x, n = h - 1 - y; break;
            default: k = x, n = h - 1 - y; break;
            }
            if (!((strip[k * r + n / 8] >> (7 - n % 8)) & 1)) d[(h - 1 - y) * stride + x / 8] |= (uint8_t)(0x80 >> (x % 8));
        }
    }
    return d;
}

static uint32_t strip_size(uint32_t rot, uint32_t w, uint32_t h)
{
    return rot < 5 ? h * ((w + 7) / 8) : w * ((h + 7) / 8);
}

// Renders with the picture buffer prefilled, so a byte left unwritten shows.
static bytes render_strip(const bytes& strip, uint32_t rot, uint32_t w, uint32_t h, int* code)
{
    uint32_t size = dib_stride(w) * h;
    bytes d(size + 1, 0xA5);
    dec::mem_copy(render.bmp_header, bmp_header_template, dec::BMP_HEAD_BYTES);
    *code = strip_to_dib_fail(strip.empty() ? nullptr : strip.data(), d.data(), rot, w, h);
    EXPECT_EQ(d[size], 0xA5) << "written past the picture";
    d.pop_back();
    return d;
}

TEST(DibStride, RowsRoundUpToFourBytes)
{
    struct {
        uint32_t w, stride;
    } cases[] = {{0, 0}, {1, 4}, {32, 4}, {33, 8}, {64, 8}, {65, 12}, {100, 16}, {65535, 8192}};
    for (const auto& c : cases) EXPECT_EQ(dib_stride(c.w), c.stride) << c.w;
}

TEST(StripToDib, OneThreeByTwoPictureFromAllEightStrips)
{
    const bytes strips[9] = {{},
                             {0xC0, 0x20},
                             {0x60, 0x80},
                             {0x80, 0x60},
                             {0x20, 0xC0},
                             {0x80, 0x80, 0x40},
                             {0x40, 0x80, 0x80},
                             {0x80, 0x40, 0x40},
                             {0x40, 0x40, 0x80}};
    const bytes want = {0xC0, 0, 0, 0, 0x20, 0, 0, 0};
    for (uint32_t rot = 1; rot <= 8; rot++) {
        int code = -1;
        EXPECT_EQ(render_strip(strips[rot], rot, 3, 2, &code), want) << rot;
        EXPECT_EQ(code, 0);
        EXPECT_EQ(le32_at(render.bmp_header + BMP_AT_WIDTH), 3u);
        EXPECT_EQ(le32_at(render.bmp_header + BMP_AT_HEIGHT), 2u);
        EXPECT_EQ(le32_at(render.bmp_header + BMP_AT_FILE_SIZE), 70u);
    }
}

TEST(StripToDib, TailBitsNeverReachThePicture)
{
    int code;
    // The same 3 x 2 picture's strip inverted, tail bits included: 3A C0 (code 1), 80 60 (code 2).
    EXPECT_EQ(render_strip({0x3A, 0xC0}, 1, 3, 2, &code), (bytes{0x20, 0, 0, 0, 0xC0, 0, 0, 0}));
    EXPECT_EQ(render_strip({0x80, 0x60}, 2, 3, 2, &code), (bytes{0x20, 0, 0, 0, 0xC0, 0, 0, 0}));
    // 9 wide, code 1, every strip bit 0 but tail bits 1: nothing behind pixel 8.
    bytes d = render_strip({0x00, 0x7F, 0x00, 0x7F}, 1, 9, 2, &code);
    EXPECT_EQ(d, (bytes{0xFF, 0x80, 0, 0, 0xFF, 0x80, 0, 0}));
    // 9 wide, codes 2 and 3: the tail bits come first in the reversed row.
    EXPECT_EQ(render_strip({0x00, 0x7F, 0x00, 0x7F}, 2, 9, 2, &code), (bytes{0xFF, 0x80, 0, 0, 0xFF, 0x80, 0, 0}));
    EXPECT_EQ(render_strip({0x00, 0x7F, 0x00, 0x7F}, 3, 9, 2, &code), (bytes{0xFF, 0x80, 0, 0, 0xFF, 0x80, 0, 0}));
}

TEST(StripToDib, OneColumnNineHighWithCode6)
{
    // One strip row of 2 bytes: picture pixel y is bit 0x80 >> (y % 8) of byte y / 8.
    bytes strip = {0xA5, 0x7F};  // y = 0..7: 1 0 1 0 0 1 0 1, y = 8: 0; tail bits 1
    int code;
    bytes d = render_strip(strip, 6, 1, 9, &code);
    ASSERT_EQ(code, 0);
    ASSERT_EQ(d.size(), 36u);
    const int black[9] = {1, 0, 1, 0, 0, 1, 0, 1, 0};
    for (uint32_t y = 0; y < 9; y++) {
        const uint8_t* row = &d[(8 - y) * 4];
        EXPECT_EQ(row[0], black[y] ? 0x00 : 0x80) << y;
        EXPECT_EQ(row[1] | row[2] | row[3], 0) << y;
    }
}

TEST(StripToDib, ZeroSizesReadNothing)
{
    for (uint32_t rot = 1; rot <= 8; rot++) {
        for (auto wh : {std::pair<uint32_t, uint32_t>{0, 5}, {5, 0}, {0, 0}}) {
            uint8_t d[1] = {0xA5};
            dec::mem_copy(render.bmp_header, bmp_header_template, dec::BMP_HEAD_BYTES);
            EXPECT_EQ(strip_to_dib_fail(nullptr, d, rot, wh.first, wh.second), 0);
            EXPECT_EQ(d[0], 0xA5);
            EXPECT_EQ(le32_at(render.bmp_header + BMP_AT_FILE_SIZE), 62u);
            EXPECT_EQ(le32_at(render.bmp_header + BMP_AT_WIDTH), wh.first);
            EXPECT_EQ(le32_at(render.bmp_header + BMP_AT_HEIGHT), wh.second);
        }
    }
}

TEST(StripToDib, AnUnknownCodeLeavesThePictureZeroAndTheHeaderAlone)
{
    for (uint32_t rot : {0u, 9u, 0xFFFFu}) {
        bytes strip(16, 0);
        uint8_t before[dec::BMP_HEAD_BYTES];
        dec::mem_copy(render.bmp_header, bmp_header_template, dec::BMP_HEAD_BYTES);
        render.bmp_header[BMP_AT_WIDTH] = 77;
        dec::mem_copy(before, render.bmp_header, dec::BMP_HEAD_BYTES);
        bytes d(dib_stride(5) * 3, 0xA5);
        EXPECT_NE(strip_to_dib_fail(strip.data(), d.data(), rot, 5, 3), 0) << rot;
        EXPECT_EQ(d, bytes(d.size(), 0));
        EXPECT_EQ(mem_compare(before, render.bmp_header, dec::BMP_HEAD_BYTES), 0);
    }
}

TEST(StripToDib, MatchesThePixelModelOnRandomSizes)
{
    uint32_t s = 12345;
    auto next = [&] {
        s = s * 1103515245u + 12345;
        return s >> 8;
    };
    for (uint32_t rot = 1; rot <= 8; rot++) {
        for (int round = 0; round < 120; round++) {
            uint32_t w = round < 100 ? next() % 41 : 1 + next() % 300;
            uint32_t h = round < 100 ? next() % 41 : 1 + next() % 300;
            bytes strip(strip_size(rot, w, h));
            for (uint8_t& b : strip) b = (uint8_t)next();  // tail bits random too
            int code = -1;
            bytes d = render_strip(strip, rot, w, h, &code);
            ASSERT_EQ(code, 0);
            ASSERT_EQ(d, model_dib(strip, rot, w, h)) << "rot " << rot << " w " << w << " h " << h;
        }
    }
}

// Sizes around the 8-byte steps of the reversed rows (codes 2, 3), the vector forms'
// tiles (16 columns by 64 rows, 32 by 128) and the 8 x 8 blocks (codes 5 to 8): the processor's
// form through strip_to_dib_fail, and for the column codes the portable blocks alone.
TEST(StripToDib, EveryCodeMatchesTheModelAroundStepAndTileEdges)
{
    const uint32_t widths[] = {1, 8, 9, 15, 16, 17, 31, 32, 33, 63, 64, 65, 71, 72, 73, 80, 81, 1000};
    const uint32_t heights[] = {1, 7, 8, 9, 63, 64, 65, 127, 128, 129, 512};
    uint32_t s = 777;
    for (uint32_t rot = 1; rot <= 8; rot++) {
        for (uint32_t w : widths) {
            for (uint32_t h : heights) {
                bytes strip(strip_size(rot, w, h));
                for (uint8_t& b : strip) b = (uint8_t)((s = s * 1103515245u + 12345) >> 16);
                bytes want = model_dib(strip, rot, w, h);
                int code = -1;
                ASSERT_EQ(render_strip(strip, rot, w, h, &code), want) << "rot " << rot << " w " << w << " h " << h;
                if (rot < 5) continue;
                // The blocks write every byte of the rows but none of their padding.
                uint32_t stride = dib_stride(w), row_bytes = (w + 7) / 8;
                bytes d((size_t)stride * h, 0xA5);
                column_blocks(strip.data(), d.data(), rot, w, h, stride, 0, row_bytes, 0, (h + 7) / 8);
                for (uint32_t m = 0; m < h; m++)
                    for (uint32_t j = row_bytes; j < stride; j++) want[m * stride + j] = 0xA5;
                ASSERT_EQ(d, want) << "blocks: rot " << rot << " w " << w << " h " << h;
            }
        }
    }
}

// ---- load_page_fail on real archives ----

struct LoadPage : testing::Test {
    keep_cwd cwd;
    std::string dir;
    void open(const std::vector<built_page>& pages_in, uint32_t orient)
    {
        dir = fresh_dir("load");
        write_file(dir + "a.zip", build_archive(pages_in, orient, "a.tif").file);
        capture_ui(CONSOLE_ATTACHED);
        init_decoder();
        decoder.console_out = 0x7001;
        ASSERT_EQ(open_pages_fail((dir + "a.zip").c_str()), 0);
    }
    void TearDown() override { close_pages(); }
};

static bytes strip_of(const picture& pic, uint32_t orient)
{
    return expected_strip(pic, orient);
}

TEST_F(LoadPage, AFullNameOf255BytesIsTerminatedInTheLastByte)
{
    picture pic = random_picture(13, 7, 1);
    std::string name(255, 'n');
    open({{13, 7, "short.bmp", strip_of(pic, 6)}, {13, 7, name, strip_of(pic, 6)}}, 6);
    EXPECT_EQ(pages.max_name_len, 255u);
    ASSERT_EQ(load_page_fail(1), 0);
    EXPECT_EQ(std::string(render.page_name), name);
    EXPECT_EQ(render.page_name[255], 0);
    EXPECT_STREQ(render.frame_caption, "frame 1");
    free_picture();
}

TEST_F(LoadPage, TheSamePageTwiceGivesTheSamePicture)
{
    picture pic = random_picture(37, 21, 2);
    open({{37, 21, "p.bmp", strip_of(pic, 7)}}, 7);
    ASSERT_EQ(load_page_fail(0), 0);
    bytes first(render.dib_bits, render.dib_bits + render.dib_size);
    free_picture();
    ASSERT_EQ(load_page_fail(0), 0);
    EXPECT_EQ(bytes(render.dib_bits, render.dib_bits + render.dib_size), first);
    // And it is the picture given to the encoder, under the fixed palette.
    bytes file = expected_bmp(pic);
    EXPECT_EQ(first, bytes(file.begin() + 62, file.end()));
    EXPECT_EQ(render.strip_buf, nullptr);
}

TEST_F(LoadPage, BufferFailures)
{
    picture pic = random_picture(10, 10, 3);
    open({{10, 10, "p.bmp", strip_of(pic, 1)}}, 1);
    // The picture buffer: nothing held, the name empty.
    fault_plan plan;
    plan.alloc_fail_at = 1;
    install_faults(plan);
    EXPECT_EQ(load_page_fail(0), 5);
    EXPECT_EQ(render.dib_bits, nullptr);
    EXPECT_STREQ(render.page_name, "");
    EXPECT_STREQ(render.frame_caption, "frame 0");
    // The strip buffer: the picture stays held for the caller to free.
    plan.alloc_fail_at = 2;
    install_faults(plan);
    EXPECT_EQ(load_page_fail(0), 5);
    EXPECT_NE(render.dib_bits, nullptr);
    EXPECT_EQ(render.strip_buf, nullptr);
    EXPECT_STREQ(render.page_name, "");
    // A short read in the library: its code, the strip freed.
    plan = fault_plan();
    plan.read_short_at = 1;
    install_faults(plan);
    EXPECT_EQ(load_page_fail(0), 3);
    EXPECT_EQ(render.strip_buf, nullptr);
    EXPECT_NE(render.dib_bits, nullptr);
}
