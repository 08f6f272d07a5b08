// The bitmap check: every refusal in its order with its exact message behind the page
// line, the sizes of a page without wrap-around, and the palette's polarity.
#include <gtest/gtest.h>

#include <filesystem>

#include "tests/support/test_support.h"

namespace {

// A bitmap file built field by field; every field can be set wrong on its own.
struct bmp_fields {
    char sig[2] = {'B', 'M'};
    // 62 is the 14-byte file header, the 40-byte info header and two 4-byte palette entries, so by
    // default the rows follow the palette directly.
    uint32_t off_bits = 62;
    uint32_t bi_size = 40;
    int32_t width = 8;
    int32_t height = 8;
    uint16_t planes = 1;
    uint16_t bit_count = 1;
    uint8_t pal1[4] = {0xFF, 0xFF, 0xFF, 0x00};
    int64_t file_bytes = -1;  // -1: the 62 header bytes and just enough for the rows
};

// Stores the low n bytes of v, lowest first, whatever the host's byte order. b must already hold
// at + n bytes, as nothing here grows it.
void le(bytes& b, uint32_t at, uint32_t v, int n)
{
    for (int i = 0; i < n; i++) b[at + i] = (uint8_t)(v >> (8 * i));
}

// Writes the header into a buffer of at least 62 bytes and only then cuts it to the wanted size,
// so that a 61-byte or empty file needs no special case. The pixel bytes stay 0.
bytes build(const bmp_fields& f)
{
    int64_t size = f.file_bytes;
    if (size < 0) {
        // Rows are padded to 4 bytes: width 100 gives 107 / 8 = 13, then 16; width 0 gives 0. A
        // negative width counts as its unsigned value, about 512 MB a row for -1, so cases with
        // one set file_bytes themselves.
        uint64_t stride = (((uint64_t)(uint32_t)f.width + 7) / 8 + 3) & ~(uint64_t)3;
        // The height is widened before it is negated, as -2^31 has no positive counterpart in 32
        // bits.
        uint64_t h = f.height < 0 ? 0 - (int64_t)f.height : f.height;
        size = (int64_t)(62 + stride * h);
    }
    bytes b((size_t)(size < 62 ? 62 : size), 0);
    b[0] = (uint8_t)f.sig[0];
    b[1] = (uint8_t)f.sig[1];
    le(b, 2, (uint32_t)size, 4);                // bfSize: not looked at
    le(b, 10, f.off_bits, 4);                   // bfOffBits
    le(b, 14, f.bi_size, 4);                    // biSize
    le(b, 18, (uint32_t)f.width, 4);            // biWidth
    le(b, 22, (uint32_t)f.height, 4);           // biHeight
    le(b, 26, f.planes, 2);                     // biPlanes
    le(b, 28, f.bit_count, 2);                  // biBitCount
    for (int i = 0; i < 4; i++) b[58 + i] = f.pal1[i];  // palette entry 1; entry 0 stays black
    // Shortens the buffer only where file_bytes is below 62; otherwise it has this size already.
    b.resize((size_t)size);
    return b;
}

std::string console;

// Stands in for the console write. The text comes with a length, so it is appended by count and
// needs no terminating 0.
void capture(sys_file, const void* text, uint32_t n)
{
    console.append((const char*)text, n);
}

// The record is a copy taken before the clean-up. Its file field shows whether a file was held,
// but the handle is closed by then and must not be used.
struct check_result {
    int code;
    std::string said;
    page_rec rec;
};

// check_bitmap_fail on page 0 named `path`, with the console captured; the file is closed after.
check_result check_one(const std::string& path, uint32_t orient)
{
    init_encoder();
    enc.orient = orient;
    enc.page_count = 1;
    // The table gets a pointer into path, not a copy, so path must outlive the check and each use
    // of the name in the returned record.
    enc.page_table[0].name = path.c_str();
    enc.page_table[0].name_len = (uint32_t)path.size();
    console.clear();
    sys.console_write = capture;
    check_result r;
    r.code = check_bitmap_fail(0);
    r.said = console;
    // Copied before fini_encoder, so that the tests see the record as the check left it.
    r.rec = enc.page_table[0];
    fini_encoder(1);
    return r;
}

// A file name in dir of exactly n bytes; long ones through subdirectories, as a file
// system allows no more than 255 bytes a component.
std::string name_of_len(const std::string& dir, uint32_t n)
{
    std::string s = dir;
    // Adds 100-byte folders while more than 108 bytes are missing. More than 8 are then still left
    // for the file name, which needs at least the 5 of "n.bmp", and never more than 108. From a
    // 20-byte dir to 255 bytes: two folders make 220, then a 35-byte file name.
    while (s.size() + 100 + 8 < n) {
        s += std::string(99, 'd') + "/";
        std::error_code ec;
        std::filesystem::create_directories(s, ec);
    }
    s += "n";
    while (s.size() + 4 < n) s += 'x';
    return s + ".bmp";
}

// Indexed by the code check_bitmap_fail returns; 0 is a pass. Several codes share a text (2 and
// 10; 3 and 4; 8, 9 and 11), so the tests compare the code as well as the message.
const char* const message[] = {
    "",
    " cant open ",
    " file too small.",
    " read err ",
    " read err ",
    " isnot bmp.",
    " isnot creat by mspaint.",
    " isnot 2-color bmp.",
    " file too large.",
    " file too large.",
    " file too small.",
    " file too large.",
    " name too long.",
};

bmp_fields with_sig(char a, char b)
{
    bmp_fields f;
    f.sig[0] = a;
    f.sig[1] = b;
    return f;
}

// Without file_bytes the file gets all its rows, so that only the dimensions can cause a refusal.
// With 62 it has no rows at all, which keeps huge dimensions cheap to test.
bmp_fields with_size(int32_t w, int32_t h, int64_t file_bytes = -1)
{
    bmp_fields f;
    f.width = w;
    f.height = h;
    f.file_bytes = file_bytes;
    return f;
}

// Changes the header fields alone: the palette and rows stay where a 40-byte header puts them,
// whatever bi_size claims.
bmp_fields with_header(uint32_t bi_size, uint16_t planes = 1, uint16_t bit_count = 1)
{
    bmp_fields f;
    f.bi_size = bi_size;
    f.planes = planes;
    f.bit_count = bit_count;
    return f;
}

struct refusal_case {
    const char* what;
    bmp_fields f;
    uint32_t orient;
    uint32_t name_len;  // 0: a short name
    fault_plan faults;
    int code;
};

fault_plan read_short(uint32_t at)
{
    fault_plan p;
    p.read_short_at = at;
    return p;
}

fault_plan open_fails()
{
    fault_plan p;
    p.open_fail_at = 1;
    return p;
}

// This builder and the next three put two faults into one file; the expected code shows which is
// tested first. Here size (2) wins over signature (5).
bmp_fields small_and_not_bm()
{
    bmp_fields f = with_sig('x', 'y');
    f.file_bytes = 61;
    return f;
}

bmp_fields sig_and_header_bad()
{
    bmp_fields f = with_sig('M', 'B');
    f.bi_size = 12;
    return f;
}

bmp_fields header_and_bits_bad()
{
    bmp_fields f = with_header(124, 1, 24);
    return f;
}

// Height 70000 with orientation 5 would give code 8 by itself; the bit count must be refused
// first, with 7.
bmp_fields bits_bad_and_too_large()
{
    bmp_fields f = with_header(40, 1, 4);
    f.width = 8;
    f.height = 70000;
    f.file_bytes = 62;
    return f;
}

// The file has 94 bytes, so a sum wrapped to 16 would look as if it fitted; code 10 shows that it
// does not wrap.
bmp_fields offset_wraps()
{
    bmp_fields f;
    f.off_bits = 0xFFFFFFF0u;  // plus the 32 bytes of rows wraps to 16 in 32 bits
    return f;
}

// Many rows sit just past a limit. Code 8: strip and name exceed 65535 bytes, as 128 x 511 + 128 =
// 65536. Orientation 5 swaps the sides, so 70000x5 makes 70000 rows of 1 byte (code 8), while
// orientation 1 makes 5 rows of 8750, which fit, and the width alone is refused (11). Code 9: the
// file's rows exceed 73728 bytes, as 18433 x 4 = 73732. Code 10: 93 bytes where 62 + 32 are
// needed.
const refusal_case refusals[] = {
    {"open refused by the system", bmp_fields(), 5, 0, open_fails(), 1},
    {"61 bytes beginning with BM", with_size(8, 8, 61), 5, 0, {}, 2},
    {"61 bytes, not even BM: the size comes first", small_and_not_bm(), 5, 0, {}, 2},
    {"empty file", with_size(8, 8, 0), 5, 0, {}, 2},
    {"header read short", bmp_fields(), 5, 0, read_short(1), 4},
    {"signature MB", with_sig('M', 'B'), 5, 0, {}, 5},
    {"signature bm", with_sig('b', 'm'), 5, 0, {}, 5},
    {"bad signature before bad header", sig_and_header_bad(), 5, 0, {}, 5},
    {"core header, 12 bytes", with_header(12), 5, 0, {}, 6},
    {"108-byte header", with_header(108), 5, 0, {}, 6},
    {"124-byte header", with_header(124), 5, 0, {}, 6},
    {"bad header before bad bit count", header_and_bits_bad(), 5, 0, {}, 6},
    {"4 bits a pixel", with_header(40, 1, 4), 5, 0, {}, 7},
    {"24 bits a pixel", with_header(40, 1, 24), 5, 0, {}, 7},
    {"2 planes", with_header(40, 2, 1), 5, 0, {}, 7},
    {"bad bit count before too large", bits_bad_and_too_large(), 5, 0, {}, 7},
    {"1024x511 orient 1, 128-byte name", with_size(1024, 511), 1, 128, {}, 8},
    {"negative biWidth", with_size(-8, 1, 62), 5, 0, {}, 8},
    {"biWidth -1 orient 1: no wrap to a 0-byte row", with_size(-1, 1, 62), 1, 0, {}, 8},
    {"biHeight -2^31 orient 5", with_size(1, INT32_MIN, 62), 5, 0, {}, 8},
    {"8x70000 orient 5: code 8 before 9 and 11", with_size(8, 70000, 62), 5, 0, {}, 8},
    {"70000x5 orient 5", with_size(70000, 5), 5, 0, {}, 8},
    {"8x20000 orient 5", with_size(8, 20000), 5, 0, {}, 9},
    {"8x18433 orient 5", with_size(8, 18433), 5, 0, {}, 9},
    {"8x20000 orient 5, short file: code 9 before 10", with_size(8, 20000, 62), 5, 0, {}, 9},
    {"8x8, 93 bytes", with_size(8, 8, 93), 5, 0, {}, 10},
    {"bfOffBits near 2^32", offset_wraps(), 5, 0, {}, 10},
    {"70000x5 orient 1, short file: code 10 before 11", with_size(70000, 5, 100), 1, 0, {}, 10},
    {"70000x5 orient 1", with_size(70000, 5), 1, 0, {}, 11},
    {"65536x1 orient 1", with_size(65536, 1), 1, 0, {}, 11},
    {"0x65536 orient 1", with_size(0, 65536), 1, 0, {}, 11},
    {"0x70000 orient 5", with_size(0, 70000), 5, 0, {}, 11},
    {"biWidth -1, biHeight 0", with_size(-1, 0, 62), 1, 0, {}, 11},
    {"70000x5 orient 1 with a 256-byte name: code 11 first", with_size(70000, 5), 1, 256, {}, 11},
    {"256-byte name", bmp_fields(), 5, 256, {}, 12},
};

// googletest finds this by the argument's type, so it must stay in the same namespace; a failing
// case is then shown by its description.
void PrintTo(const refusal_case& c, std::ostream* os)
{
    *os << c.what;
}

class check_refusal : public testing::TestWithParam<refusal_case> {};

TEST_P(check_refusal, code_and_message_behind_the_page_line)
{
    const refusal_case& c = GetParam();
    std::string dir = fresh_dir("bitmap_check");
    std::string path = c.name_len ? name_of_len(dir, c.name_len) : dir + "p.bmp";
    // A path one byte off would miss the limit that the case is about.
    ASSERT_TRUE(!c.name_len || path.size() == c.name_len);
    write_file(path, build(c.f));
    write_file(dir + "good.bmp", build(bmp_fields()));

    // Faults are counted by call, and the check uses up the first open or read, so the plan is
    // installed again before the whole run below.
    install_faults(c.faults);
    check_result r = check_one(path, c.orient);
    EXPECT_EQ(r.code, c.code);
    EXPECT_EQ(r.said, message[c.code]);
    // Only a file that could not be opened is not held; the clean-up closes the others.
    if (c.code == 1)
        EXPECT_EQ(r.rec.file, 0);
    else
        EXPECT_NE(r.rec.file, 0);

    // A whole run: the message follows the page line, and the page after it is never opened.
    install_faults(c.faults);
    // The second page is valid and would add its own "\r\n01:" line if the run went on; the exact
    // comparison rules that out.
    std::string out = run_encode({"/r=" + std::to_string(c.orient), "/d=" + dir + "t.zip", path,
                                  dir + "good.bmp"});
    EXPECT_EQ(out, "\r\n00:" + path + message[c.code]);
    EXPECT_FALSE(file_exists(dir + "t.zip"));
}

INSTANTIATE_TEST_SUITE_P(table, check_refusal, testing::ValuesIn(refusals));

struct pass_case {
    const char* what;
    bmp_fields f;
    uint32_t orient;
    uint32_t name_len;  // 0: a short name
    // expected record
    uint32_t width, height, top_down, strip_row_bytes, strip_bytes, bmp_stride, bmp_bytes;
};

// Moves only the bfOffBits field; file_bytes must leave room for the rows behind it, as 100 + 32 =
// 132 does.
bmp_fields offset_at(uint32_t off_bits, int32_t w, int32_t h, int64_t file_bytes)
{
    bmp_fields f = with_size(w, h, file_bytes);
    f.off_bits = off_bits;
    return f;
}

// Counterparts of the refusals, at or inside the limits: 65408 + 127 = 65535 bytes of strip and
// name, 18432 x 4 = 73728 bytes of rows, sides of 65535, a 255-byte name. Orientations 5, 6 and 8
// build strip rows from the height: 100x30 with 6 gives (30 + 7) / 8 = 4 bytes by 100 rows, 400 in
// all. An empty side passes with a strip of 0 bytes.
const pass_case passes[] = {
    {"8x8 orient 5, 94 bytes", with_size(8, 8, 94), 5, 0, 8, 8, 0, 1, 8, 4, 32},
    {"8x8 orient 5, rows behind a gap", offset_at(100, 8, 8, 132), 5, 0, 8, 8, 0, 1, 8, 4, 32},
    {"1024x511 orient 1, 127-byte name", with_size(1024, 511), 1, 127, 1024, 511, 0, 128, 65408, 128, 65408},
    {"8x18432 orient 5: rows fill work_buf", with_size(8, 18432), 5, 0, 8, 18432, 0, 2304, 18432, 4, 73728},
    {"width 100 orient 1", with_size(100, 30), 1, 0, 100, 30, 0, 13, 390, 16, 480},
    {"width 100 orient 6", with_size(100, 30), 6, 0, 100, 30, 0, 4, 400, 16, 480},
    {"biHeight -100", with_size(9, -100), 1, 0, 9, 100, 1, 2, 200, 4, 400},
    {"biHeight -100 orient 8", with_size(9, -100), 8, 0, 9, 100, 1, 13, 117, 4, 400},
    {"width 0", with_size(0, 5), 1, 0, 0, 5, 0, 0, 0, 0, 0},
    {"width 0 orient 5", with_size(0, 5), 5, 0, 0, 5, 0, 1, 0, 0, 0},
    {"height 0", with_size(5, 0), 5, 0, 5, 0, 0, 0, 0, 4, 0},
    {"65535x5 orient 1", with_size(65535, 5), 1, 0, 65535, 5, 0, 8192, 40960, 8192, 40960},
    {"0x65535 orient 1", with_size(0, 65535), 1, 0, 0, 65535, 0, 0, 0, 0, 0},
    {"0x65535 orient 5", with_size(0, 65535), 5, 0, 0, 65535, 0, 8192, 0, 0, 0},
    {"255-byte name", bmp_fields(), 5, 255, 8, 8, 0, 1, 8, 4, 32},
};

void PrintTo(const pass_case& c, std::ostream* os)
{
    *os << c.what;
}

class check_pass : public testing::TestWithParam<pass_case> {};

TEST_P(check_pass, fills_the_record_and_keeps_the_file_open)
{
    const pass_case& c = GetParam();
    std::string dir = fresh_dir("bitmap_check");
    std::string path = c.name_len ? name_of_len(dir, c.name_len) : dir + "p.bmp";
    write_file(path, build(c.f));
    check_result r = check_one(path, c.orient);
    // Stops here on a refusal, since the record's fields are only expected to be complete after a
    // pass.
    ASSERT_EQ(r.code, 0) << r.said;
    EXPECT_EQ(r.said, "");
    EXPECT_EQ(r.rec.width, c.width);
    EXPECT_EQ(r.rec.height, c.height);
    EXPECT_EQ(r.rec.top_down, c.top_down);
    EXPECT_EQ(r.rec.bits_offset, c.f.off_bits);
    EXPECT_EQ(r.rec.strip_row_bytes, c.strip_row_bytes);
    EXPECT_EQ(r.rec.strip_bytes, c.strip_bytes);
    EXPECT_EQ(r.rec.bmp_stride, c.bmp_stride);
    EXPECT_EQ(r.rec.bmp_bytes, c.bmp_bytes);
    EXPECT_NE(r.rec.file, 0);
}

INSTANTIATE_TEST_SUITE_P(table, check_pass, testing::ValuesIn(passes));

struct palette_case {
    uint8_t pal1[4];  // blue, green, red, reserved
    uint32_t no_invert;
};

// White is decided on blue, green and red; the reserved byte is no part of the colour.
const palette_case palettes[] = {
    {{0xFF, 0xFF, 0xFF, 0x00}, 0},
    {{0xFF, 0xFF, 0xFF, 0xFF}, 0},
    {{0xFF, 0xFF, 0xFF, 0x01}, 0},
    {{0x00, 0x00, 0x00, 0x00}, 1},
    {{0xFE, 0xFF, 0xFF, 0x00}, 1},
    {{0xFF, 0xFE, 0xFF, 0x00}, 1},
    {{0xFF, 0xFF, 0xFE, 0x00}, 1},
    {{0x00, 0xFF, 0xFF, 0xFF}, 1},
};

TEST(check_palette, entry_one_white_means_inverted_bits)
{
    std::string dir = fresh_dir("bitmap_check");
    for (const palette_case& c : palettes) {
        bmp_fields f;
        for (int i = 0; i < 4; i++) f.pal1[i] = c.pal1[i];
        // The same file is rewritten for each palette, which relies on check_one having closed it.
        write_file(dir + "p.bmp", build(f));
        check_result r = check_one(dir + "p.bmp", 5);
        ASSERT_EQ(r.code, 0);
        EXPECT_EQ(r.rec.no_invert, c.no_invert)
            << std::hex << +c.pal1[0] << " " << +c.pal1[1] << " " << +c.pal1[2] << " " << +c.pal1[3];
    }
}

// The first bad page ends the run: pages before it were checked, pages after it never opened.
TEST(check_order, second_page_bad_stops_after_its_line)
{
    std::string dir = fresh_dir("bitmap_check");
    write_file(dir + "a.bmp", build(bmp_fields()));
    write_file(dir + "b.bmp", build(with_header(40, 1, 8)));
    // none.bmp does not exist, so opening it would show up as a third page line with its own
    // message.
    std::string out = run_encode({"/d=" + dir + "t.zip", dir + "a.bmp", dir + "b.bmp", dir + "none.bmp"});
    EXPECT_EQ(out, "\r\n00:" + dir + "a.bmp\r\n01:" + dir + "b.bmp isnot 2-color bmp.");
}

}  // namespace
