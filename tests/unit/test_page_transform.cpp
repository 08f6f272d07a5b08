// The page transform: a bitmap's rows into its TIFF strip for all eight orientations,
// checked against worked bytes, hand-drawn pictures and a pixel-by-pixel model.
#include <gtest/gtest.h>
#include <string.h>

#include "tests/support/test_support.h"
#include "tests/support/orientation_model.h"

namespace {

enum { GUARD = 16, SENTINEL = 0xA5 };

std::string console;

void capture(sys_file, const void* text, uint32_t n)
{
    console.append((const char*)text, n);
}

struct transformed {
    int result;
    std::string said;
    bytes strip;       // strip_bytes bytes at strip_offset
    std::string name;  // name_len bytes at name_offset
    bool untouched;    // nothing written into the image at all
    bool guards_ok;    // nothing written before the strip or behind the name
};

// Checks the file as page 0 with `orient`, then transforms it (with `run_orient` set
// directly, unless -1) into an image of its own whose every byte is a sentinel; faults are
// installed after the check. With `cut_to` of 0 or more, the file shrinks to that many bytes
// after the check, while the encoder holds it open.
transformed transform_file(const std::string& path, uint32_t orient, int run_orient = -1,
                           const fault_plan& faults = fault_plan(), int cut_to = -1)
{
    transformed t{};
    init_encoder();
    enc.orient = orient;
    enc.page_count = 1;
    page_rec* pg = &enc.page_table[0];
    pg->name = path.c_str();
    pg->name_len = (uint32_t)path.size();
    console.clear();
    sys.console_write = capture;
    if (check_bitmap_fail(0)) {
        ADD_FAILURE() << "check refused " << path << ":" << console;
        fini_encoder(1);
        return t;
    }
    bytes image(GUARD + pg->strip_bytes + pg->name_len + GUARD, SENTINEL);
    pg->strip_offset = GUARD;
    pg->name_offset = GUARD + pg->strip_bytes;
    enc.tif_image = image.data();
    enc.page_at = image.data() + GUARD;
    if (run_orient >= 0) enc.orient = (uint32_t)run_orient;
    if (cut_to >= 0) {
        bytes whole = read_file(path);
        write_file(path, bytes(whole.begin(), whole.begin() + cut_to));
    }
    install_faults(faults);
    t.result = transform_page_fail(0);
    restore_sys();
    enc.tif_image = 0;
    fini_encoder(1);

    t.said = console;
    t.strip.assign(image.begin() + GUARD, image.begin() + GUARD + pg->strip_bytes);
    t.name.assign(image.begin() + pg->name_offset, image.begin() + pg->name_offset + pg->name_len);
    t.untouched = true;
    for (uint8_t b : image) t.untouched = t.untouched && b == SENTINEL;
    t.guards_ok = true;
    for (uint32_t i = 0; i < GUARD; i++)
        t.guards_ok = t.guards_ok && image[i] == SENTINEL && image[image.size() - 1 - i] == SENTINEL;
    return t;
}

transformed transform_bmp(const bytes& bmp, uint32_t orient, const fault_plan& faults = fault_plan())
{
    std::string dir = fresh_dir("page_transform");
    write_file(dir + "p.bmp", bmp);
    return transform_file(dir + "p.bmp", orient, -1, faults);
}

// Rows of whole bytes, first pixel in the top bit; the bits behind the last pixel are `tail`.
bytes strip_of(const picture& stored, int tail)
{
    uint32_t r = (stored.w + 7) / 8;
    bytes s(r * stored.h, 0);
    for (uint32_t k = 0; k < stored.h; k++)
        for (uint32_t n = 0; n < r * 8; n++) {
            int bit = n < stored.w ? stored.px[k * stored.w + n] : tail;
            if (bit) s[k * r + n / 8] |= (uint8_t)(0x80 >> (n % 8));
        }
    return s;
}

// The stored image of a picture by the orientation table, pixel by pixel.
picture stored_image(const picture& pic, uint32_t code)
{
    uint32_t w = pic.w, h = pic.h;
    bool turned = code >= 5;
    picture s{turned ? h : w, turned ? w : h, {}};
    for (uint32_t k = 0; k < s.h; k++)
        for (uint32_t n = 0; n < s.w; n++) {
            uint64_t x = 0, y = 0;
            strip_source_pixel(code, w, h, k, n, &x, &y);
            s.px.push_back(pic.px[y * w + x]);
        }
    return s;
}

std::string hex(const bytes& b)
{
    static const char d[] = "0123456789ABCDEF";
    std::string s;
    for (uint8_t v : b) {
        if (!s.empty()) s += ' ';
        s += d[v >> 4];
        s += d[v & 15];
    }
    return s;
}

TEST(bit_reverse_table, every_entry_is_its_index_reversed)
{
    init_encoder();
    const uint8_t* rev = enc.bit_reverse_table;
    EXPECT_EQ(rev[0x01], 0x80);
    EXPECT_EQ(rev[0x03], 0xC0);
    EXPECT_EQ(rev[0xB4], 0x2D);
    EXPECT_EQ(rev[0x00], 0x00);
    EXPECT_EQ(rev[0xFF], 0xFF);
    for (uint32_t v = 0; v < 256; v++)
        for (uint32_t i = 0; i < 8; i++)
            ASSERT_EQ((rev[v] >> i) & 1, (v >> (7 - i)) & 1) << "entry " << v << " bit " << i;
}

struct worked_case {
    uint32_t code;
    const char* plain;     // palette entry 1 black: the stored bits are the picture
    const char* inverted;  // palette entry 1 white, rows stored as C5 (top) and 3F (bottom)
};

const worked_case worked[] = {
    {1, "C0 20", "3A C0"},    {2, "60 80", "80 60"},    {3, "80 60", "60 80"},
    {4, "20 C0", "C0 3A"},    {5, "80 80 40", "40 40 80"}, {6, "40 80 80", "80 40 40"},
    {7, "80 40 40", "40 80 80"}, {8, "40 40 80", "80 80 40"},
};

// A 3x2 bitmap whose rows are stored as the given first bytes, bottom row first.
bytes bmp_3x2(uint8_t top, uint8_t bottom, bool white_is_one)
{
    bmp_options o;
    o.white_is_one = white_is_one;
    bytes b = make_bmp(picture_from_art({"...", "..."}), o);
    b[62] = bottom;
    b[66] = top;
    return b;
}

TEST(page_transform, worked_three_by_two)
{
    for (const worked_case& c : worked) {
        // top row 1 1 0, bottom row 0 0 1, padding bits 0, bits used as stored
        transformed t = transform_bmp(bmp_3x2(0xC0, 0x20, false), c.code);
        ASSERT_EQ(t.result, 0);
        EXPECT_EQ(hex(t.strip), c.plain) << "code " << c.code;
        // the same rows with padding bits set, inverted: tail bits follow the slot only for 1 and 4
        t = transform_bmp(bmp_3x2(0xC5, 0x3F, true), c.code);
        ASSERT_EQ(t.result, 0);
        EXPECT_EQ(hex(t.strip), c.inverted) << "code " << c.code << ", inverted";
    }
}

struct drawn_case {
    uint32_t code;
    std::vector<std::string> stored;  // the strip as a picture, row 0 first
};

// 9 x 3: every orientation drawn by hand.
const std::vector<std::string> glyph = {
    "##.#....#",
    "#........",
    "#.#......",
};

const drawn_case drawn[] = {
    {1, {"##.#....#", "#........", "#.#......"}},
    {2, {"#....#.##", "........#", "......#.#"}},
    {3, {"......#.#", "........#", "#....#.##"}},
    {4, {"#.#......", "#........", "##.#....#"}},
    {5, {"###", "#..", "..#", "#..", "...", "...", "...", "...", "#.."}},
    {6, {"#..", "...", "...", "...", "...", "#..", "..#", "#..", "###"}},
    {7, {"..#", "...", "...", "...", "...", "..#", "#..", "..#", "###"}},
    {8, {"###", "..#", "#..", "..#", "...", "...", "...", "...", "..#"}},
};

TEST(page_transform, drawn_glyph_in_every_orientation)
{
    for (bool top_down : {false, true}) {
        bmp_options o;
        o.top_down = top_down;
        for (const drawn_case& c : drawn) {
            transformed t = transform_bmp(make_bmp(picture_from_art(glyph), o), c.code);
            ASSERT_EQ(t.result, 0);
            // a paint program's palette and padding bits 0: codes 1 and 4 carry tail bits 1
            int tail = (c.code == 1 || c.code == 4) ? 1 : 0;
            EXPECT_EQ(hex(t.strip), hex(strip_of(picture_from_art(c.stored), tail)))
                << "code " << c.code << (top_down ? ", top-down" : "");
        }
    }
}

// Mirroring shifts bits across bytes when the width is not a multiple of 8.
TEST(page_transform, mirrored_rows_of_13_and_33_pixels)
{
    const std::vector<std::string> w13 = {
        "##...#......#",
        ".#.........##",
        "...#.........",
        "#############",
    };
    const std::vector<std::string> w13_mirrored = {
        "#......#...##",
        "##.........#.",
        ".........#...",
        "#############",
    };
    const std::vector<std::string> w33 = {
        "###" + std::string(29, '.') + "#",
        std::string(8, '.') + "#" + std::string(24, '.'),
    };
    const std::vector<std::string> w33_mirrored = {
        "#" + std::string(29, '.') + "###",
        std::string(24, '.') + "#" + std::string(8, '.'),
    };
    struct {
        const std::vector<std::string>& pic;
        const std::vector<std::string>& mirrored;
    } cases[] = {{w13, w13_mirrored}, {w33, w33_mirrored}};
    for (const auto& c : cases) {
        bmp_options o;
        o.padding_ones = true;  // none of them may reach the strip
        bytes bmp = make_bmp(picture_from_art(c.pic), o);
        transformed t = transform_bmp(bmp, 2);
        EXPECT_EQ(hex(t.strip), hex(strip_of(picture_from_art(c.mirrored), 0)));
        std::vector<std::string> turned(c.mirrored.rbegin(), c.mirrored.rend());
        t = transform_bmp(bmp, 3);
        EXPECT_EQ(hex(t.strip), hex(strip_of(picture_from_art(turned), 0)));
    }
}

// W = 9, code 1: the low 7 bits of each row's second byte are the file's padding bits,
// inverted when palette entry 1 is white.
TEST(page_transform, code_1_tail_bits_are_the_padding_bits)
{
    picture pic = picture_from_art({"#.......#", ".#.......", "........."});
    for (bool white_is_one : {true, false})
        for (bool padding_ones : {false, true}) {
            bmp_options o;
            o.white_is_one = white_is_one;
            o.padding_ones = padding_ones;
            transformed t = transform_bmp(make_bmp(pic, o), 1);
            int tail = white_is_one ? !padding_ones : padding_ones;
            EXPECT_EQ(hex(t.strip), hex(strip_of(pic, tail))) << white_is_one << padding_ones;
        }
}

// The picture as a bitmap file at path, transformed in every orientation against the model.
void expect_all_codes(const picture& pic, const bmp_options& o, const std::string& path)
{
    write_file(path, make_bmp(pic, o));
    int tail = o.white_is_one ? !o.padding_ones : o.padding_ones;
    for (uint32_t code = 1; code <= 8; code++) {
        transformed t = transform_file(path, code);
        int code_tail = (code == 1 || code == 4) ? tail : 0;
        bytes want = strip_of(stored_image(pic, code), code_tail);
        ASSERT_EQ(t.result, 0);
        ASSERT_EQ(hex(t.strip), hex(want))
            << pic.w << "x" << pic.h << " code " << code << " top_down " << o.top_down
            << " white_is_one " << o.white_is_one << " padding_ones " << o.padding_ones;
        ASSERT_EQ(t.name, path);
        ASSERT_TRUE(t.guards_ok) << pic.w << "x" << pic.h << " code " << code;
    }
}

// Many random pictures against the model: all codes, both row orders, both palettes
// (a white entry with reserved byte 0 or 0xFF), padding bits 0 and 1.
TEST(page_transform, random_pictures_match_the_orientation_table)
{
    const uint32_t sizes[] = {0, 1, 2, 7, 8, 9, 15, 16, 17, 31, 32, 33, 40};
    std::string dir = fresh_dir("page_transform_random");
    uint32_t seed = 1;
    for (uint32_t w : sizes)
        for (uint32_t h : sizes)
            for (uint32_t variant = 0; variant < 8; variant++) {
                picture pic = random_picture(w, h, seed++);
                bmp_options o;
                o.top_down = variant & 1;
                o.white_is_one = (variant & 2) == 0;
                o.padding_ones = (variant & 4) != 0;
                o.white_reserved = (seed & 8) ? 0xFF : 0x00;
                expect_all_codes(pic, o, dir + "r.bmp");
                if (HasFatalFailure()) return;
            }
}

// Mirrors and turns go 64 pixels at a time, with the page's edges apart: sizes on either
// side of the block edges, odd ones most of all.
TEST(page_transform, pictures_across_64_pixel_blocks)
{
    const uint32_t sizes[] = {1, 57, 63, 64, 65, 100, 120, 129, 190};
    std::string dir = fresh_dir("page_transform_blocks");
    uint32_t seed = 5000;
    for (uint32_t w : sizes)
        for (uint32_t h : sizes)
            for (uint32_t variant = 0; variant < 2; variant++) {
                bmp_options o;
                o.top_down = variant == 1;
                o.white_is_one = variant == 0;
                o.padding_ones = variant == 1;
                expect_all_codes(random_picture(w, h, seed++), o, dir + "r.bmp");
                if (HasFatalFailure()) return;
            }
}

fault_plan seek_wrong()
{
    fault_plan p;
    p.seek_wrong_at = 1;
    return p;
}

fault_plan read_short(uint32_t at)
{
    fault_plan p;
    p.read_short_at = at;
    return p;
}

struct failure_case {
    const char* what;
    int run_orient;  // -1: the orientation the page was checked with
    fault_plan faults;
    int cut_to;      // -1: the file stays whole
    int result;
    const char* said;
};

// 13 x 5: pixel rows of 5 x 4 bytes from byte 62 to byte 82, the end of the file.
const failure_case failures[] = {
    {"seek lands elsewhere", -1, seek_wrong(), -1, 1, " seek err "},
    {"the read gives one byte fewer", -1, read_short(1), -1, 2, ""},
    {"file ends inside its last row", -1, fault_plan(), 81, 2, ""},
    {"file ends inside its first row", -1, fault_plan(), 65, 2, ""},
    {"file ends where its rows begin", -1, fault_plan(), 62, 2, ""},
    {"file ends before its rows", -1, fault_plan(), 30, 2, ""},
    {"orient 0", 0, fault_plan(), -1, 4, ""},
    {"orient 9", 9, fault_plan(), -1, 4, ""},
};

TEST(page_transform, failures_write_nothing_into_the_image)
{
    std::string dir = fresh_dir("page_transform");
    bytes bmp = make_bmp(random_picture(13, 5, 7));
    ASSERT_EQ(bmp.size(), 82u);
    for (const failure_case& c : failures) {
        for (uint32_t code = 1; code <= 8; code++) {
            write_file(dir + "p.bmp", bmp);
            transformed t = transform_file(dir + "p.bmp", code, c.run_orient, c.faults, c.cut_to);
            EXPECT_EQ(t.result, c.result) << c.what << ", code " << code;
            EXPECT_EQ(t.said, c.said) << c.what;
            EXPECT_TRUE(t.untouched) << c.what << ", code " << code << ": strip or name written";
        }
    }
}

// The vector forms, each held to the portable one; a form this processor cannot run is
// reported as skipped, not passed.
class vector_forms : public ::testing::TestWithParam<int> {
protected:
    void SetUp() override
    {
        if (!vector_form_ready(GetParam()))
            GTEST_SKIP() << vector_form_name(GetParam()) << " is not on this processor or in this build";
    }
};

INSTANTIATE_TEST_SUITE_P(page_transform, vector_forms, ::testing::Values((int)FORM_SSE2, (int)FORM_AVX2),
                         [](const ::testing::TestParamInfo<int>& i) { return std::string(vector_form_name(i.param)); });

// Codes 5 to 8: random rows with random padding, both row orders and both polarities,
// sizes around the 64-pixel blocks and the 128- and 256-pixel lanes, and around the AVX2
// tiles: 256 rows high (one band of 64 rows a lane), 128 columns a load (100: the load
// reaches past the picture within the stride), up to 512 columns a tile (640: a tile of 128
// after it).
TEST_P(vector_forms, transpose_matches_the_portable_one)
{
    const uint32_t sizes[] = {1,   2,   7,   8,   9,   31,  33,  63,  64,  65,  100, 127,
                              128, 129, 191, 255, 256, 257, 300, 511, 512, 513, 640};
    uint32_t seed = 77;
    for (uint32_t w : sizes)
        for (uint32_t h : sizes)
            for (uint32_t top_down = 0; top_down < 2; top_down++) {
                init_encoder();
                page_rec pg{};
                pg.width = w;
                pg.height = h;
                pg.top_down = top_down;
                pg.no_invert = (w + h + top_down) & 1;  // both polarities, applied as rows load
                pg.bmp_stride = (w + 31) / 32 * 4;
                pg.bmp_bytes = pg.bmp_stride * h;
                pg.strip_row_bytes = (h + 7) / 8;
                for (uint32_t i = 0; i < pg.bmp_bytes; i++) {
                    seed = seed * 1103515245u + 12345u;
                    enc.work_buf[i] = (uint8_t)(seed >> 16);
                }
                uint32_t strip_bytes = w * pg.strip_row_bytes;
                for (uint32_t code = 5; code <= 8; code++) {
                    bytes narrow(strip_bytes + GUARD, SENTINEL), wide(strip_bytes + GUARD, SENTINEL);
                    transpose_page(&pg, narrow.data(), code, FORM_PORTABLE);
                    transpose_page(&pg, wide.data(), code, GetParam());
                    if (narrow != wide) {  // in hex only when they differ: the pages are large
                        ASSERT_EQ(hex(narrow), hex(wide)) << w << "x" << h << " top_down " << top_down << " code " << code;
                    }
                }
                fini_encoder(1);
            }
}

// Codes 1 to 4, where the form takes the page (rows of 16 strip bytes and more with SSE2,
// 32 with AVX2; shorter ones go the portable way): widths around those limits, around the
// steps of 16, 24 and 32 bytes and at every remainder of 8, random rows with random
// padding, both row orders and both polarities.
TEST_P(vector_forms, rows_match_the_portable_ones)
{
    const uint32_t widths[] = {120, 121, 127, 128, 129, 135, 136, 137, 150, 183, 184, 185, 191, 192, 193, 200,
                               248, 249, 250, 255, 256, 257, 263, 264, 265, 300, 313, 319, 320, 321, 327,
                               328, 329, 441, 448, 449, 456, 511, 512, 513, 641, 647, 648, 1000, 1003};
    uint32_t seed = 31;
    for (uint32_t w : widths)
        for (uint32_t h : {1u, 3u})
            for (uint32_t variant = 0; variant < 4; variant++) {
                init_encoder();
                page_rec pg{};
                pg.width = w;
                pg.height = h;
                pg.top_down = variant & 1;
                pg.no_invert = (variant & 2) != 0;
                pg.bmp_stride = (w + 31) / 32 * 4;
                pg.bmp_bytes = pg.bmp_stride * h;
                pg.strip_row_bytes = (w + 7) / 8;
                bytes rows(pg.bmp_bytes);
                for (uint8_t& b : rows) {
                    seed = seed * 1103515245u + 12345u;
                    b = (uint8_t)(seed >> 16);
                }
                uint32_t strip_bytes = h * pg.strip_row_bytes;
                for (uint32_t code = 1; code <= 4; code++) {
                    bytes narrow(strip_bytes + GUARD, SENTINEL), wide(strip_bytes + GUARD, SENTINEL);
                    memcpy(enc.work_buf, rows.data(), rows.size());
                    transform_rows(&pg, narrow.data(), code, FORM_PORTABLE);
                    memcpy(enc.work_buf, rows.data(), rows.size());
                    transform_rows(&pg, wide.data(), code, GetParam());
                    ASSERT_EQ(hex(narrow), hex(wide)) << w << "x" << h << " variant " << variant << " code " << code;
                }
                fini_encoder(1);
            }
    // the form itself ran on rows of its width, not the portable one in its place
    init_encoder();
    page_rec pg{};
    pg.width = pg.height = 256;
    pg.bmp_stride = pg.strip_row_bytes = 32;
    pg.bmp_bytes = 32 * 256;
    bytes strip(32 * 256);
    for (uint32_t code = 1; code <= 4; code++) EXPECT_EQ(rows_by_form(&pg, strip.data(), code, GetParam()), 1);
    fini_encoder(1);
}

// Whole pages through transform_page_fail with each ready form forced, the portable one
// too, against the model: the switch reaches the transform (a form this processor lacks has
// its skip above).
TEST(page_transform, every_ready_form_forced_gives_the_model_strips)
{
    std::string dir = fresh_dir("page_transform_forced");
    for (int form = 0; form < FORM_COUNT; form++) {
        if (!vector_form_ready(form)) continue;
        SCOPED_TRACE(vector_form_name(form));
        force_encoder_form(form);
        EXPECT_EQ(encoder_form(), form);
        uint32_t seed = 900;
        for (uint32_t w : {7u, 130u, 300u})
            for (uint32_t h : {9u, 260u}) {
                bmp_options o;
                o.top_down = (w + h) & 1;
                o.white_is_one = w > 100;
                expect_all_codes(random_picture(w, h, seed++), o, dir + "f.bmp");
                if (HasFatalFailure()) break;
            }
        force_encoder_form(FORM_COUNT);
        if (HasFatalFailure()) return;
    }
}

}  // namespace
