// The page library linked in whole, watched through the call seam: what it reads, where,
// how often, and what it answers when a read or seek goes wrong. Also its inflater and its
// pixel unpacking alone.
#include <gtest/gtest.h>

#include <filesystem>

#include "common/vector_form.h"
#include "kelvane/inflate_fixed.h"
#include "kelvane/page_pixels.h"
#include "kelvane/kelvane.h"
#include "tests/kelvane/kelvane_fixtures.h"

namespace {

// ---- a seam that records every file call, on top of whatever is installed ----

struct io_read {
    uint64_t at;
    uint32_t n;
};

struct io_log {
    sys_calls inner;          // the calls underneath (real, or with faults)
    uint64_t size;            // of the file opened
    int64_t pos;              // where the file stands, as far as the calls tell
    uint32_t opens, closes, seeks, allocs;
    std::vector<io_read> reads;
    std::vector<int64_t> seek_to;
    bool past_end;            // a read asked for bytes behind the file's end
};

io_log io;

sys_file log_open(const char* path)
{
    sys_file f = io.inner.open_read(path);
    if (f) {
        io.opens++;
        std::error_code ec;
        io.size = std::filesystem::file_size(path, ec);
        io.pos = 0;
    }
    return f;
}

uint32_t log_read(sys_file f, void* buf, uint32_t n)
{
    io.reads.push_back({(uint64_t)io.pos, n});
    if (io.pos < 0 || (uint64_t)io.pos + n > io.size) io.past_end = true;
    uint32_t got = io.inner.read(f, buf, n);
    if (got != 0xFFFFFFFFu) io.pos += got;
    return got;
}

uint32_t log_read_at(sys_file f, uint64_t pos, void* buf, uint32_t n)
{
    io.reads.push_back({pos, n});
    if (pos + n > io.size) io.past_end = true;
    return io.inner.read_at(f, pos, buf, n);
}

int64_t log_seek(sys_file f, int64_t offset, int origin)
{
    io.seeks++;
    int64_t at = io.inner.seek(f, offset, origin);
    io.seek_to.push_back(origin == SYS_SEEK_BEGIN ? offset : -1);
    io.pos = sys_default.seek(f, 0, SYS_SEEK_CURRENT);  // the true position, whatever was answered
    return at;
}

void log_close(sys_file f)
{
    io.closes++;
    io.inner.close(f);
}

void* log_alloc(uint32_t n)
{
    io.allocs++;
    return io.inner.heap_alloc(n);
}

// A fresh log; started again, it stays on the calls it was started on.
void start_log(void)
{
    sys_calls inner = sys.open_read == log_open ? io.inner : sys;
    io = io_log();
    io.inner = inner;
    sys.open_read = log_open;
    sys.read = log_read;
    sys.read_at = log_read_at;
    sys.seek = log_seek;
    sys.close = log_close;
    sys.heap_alloc = log_alloc;
}

void clear_log(void)
{
    io.reads.clear();
    io.seek_to.clear();
    io.seeks = io.allocs = 0;
}

struct kelvane_seam : testing::Test {
    void TearDown() override { fini_tif(); }
};

// Byte ranges the open must not read: every page's strip and name.
struct span {
    uint64_t from, to;
};

std::vector<span> page_spans(uint32_t count)
{
    std::vector<span> s;
    for (uint32_t i = 0; i < count; i++) {
        uint16_t w, h, rot;
        uint32_t offset, byte_cnt, name_len;
        EXPECT_EQ(tif_get_page_fail(i, &w, &h, &rot, &offset, &byte_cnt, &name_len, 0, 0), 0);
        s.push_back({offset, (uint64_t)offset + byte_cnt + name_len});
    }
    return s;
}

TEST_F(kelvane_seam, opening_reads_no_strip_and_nothing_past_the_end)
{
    std::string dir = fresh_dir("seam_spans");
    std::vector<page_src> few, all;
    for (uint32_t i = 0; i < 3; i++)
        few.push_back({random_picture(40 + i, 30, i), dir + "f" + std::to_string(i) + ".bmp"});
    for (uint32_t i = 0; i < 256; i++)
        all.push_back({random_picture(17, 9 + i % 5, i), dir + "a" + std::to_string(i) + ".bmp"});
    ASSERT_FALSE(encode_archive(dir + "few.zip", few, 1).empty());
    ASSERT_FALSE(encode_archive(dir + "all.zip", all, 7).empty());
    write_file(dir + "built.zip", base_archive().file);
    write_file(dir + "none.zip", build_archive({}, 3, "none.tif").file);

    for (const char* name : {"few.zip", "all.zip", "built.zip", "none.zip"}) {
        SCOPED_TRACE(name);
        start_log();
        uint32_t count = 0;
        ASSERT_EQ(init_tif_fail((dir + name).c_str(), &count), 0);
        EXPECT_FALSE(io.past_end);
        EXPECT_EQ(io.allocs, 0u);
        EXPECT_EQ(io.opens, 1u);
        EXPECT_EQ(io.closes, 0u);  // open until fini_tif
        std::vector<io_read> reads = io.reads;
        for (const span& s : page_spans(count))
            for (const io_read& r : reads)
                EXPECT_TRUE(r.n == 0 || r.at + r.n <= s.from || r.at >= s.to)
                    << "read of " << r.n << " at " << r.at << " touches a page at " << s.from;
        // One read each for the tail, the end record and index, the central directory, the
        // front with the fixed block; one for each later page's block header.
        EXPECT_EQ(reads.size(), 4 + (count ? count - 1 : 0));
        fini_tif();
        EXPECT_EQ(io.closes, 1u);
    }
}

TEST_F(kelvane_seam, a_page_is_two_positioned_reads_of_exact_sizes)
{
    std::string dir = fresh_dir("seam_calls");
    write_file(dir + "b.zip", base_archive().file);
    start_log();
    uint32_t count = 0;
    ASSERT_EQ(init_tif_fail((dir + "b.zip").c_str(), &count), 0);
    EXPECT_EQ(io.seeks, 0u) << "the file's position is used";
    for (uint32_t i = 0; i < count; i++) {
        uint16_t w, h, rot;
        uint32_t offset, byte_cnt, name_len;
        clear_log();
        ASSERT_EQ(tif_get_page_fail(i, &w, &h, &rot, &offset, &byte_cnt, &name_len, 0, 0), 0);
        EXPECT_EQ(io.reads.size() + io.seeks, 0u) << "the information form touches the file";

        bytes data(byte_cnt);
        char name[256];
        ASSERT_EQ(tif_get_page_fail(i, &w, &h, &rot, &offset, &byte_cnt, &name_len, data.data(), name), 0);
        EXPECT_EQ(io.seeks, 0u);
        ASSERT_EQ(io.reads.size(), 2u);
        EXPECT_EQ(io.reads[0].at, offset);
        EXPECT_EQ(io.reads[0].n, byte_cnt);
        EXPECT_EQ(io.reads[1].at, offset + byte_cnt);
        EXPECT_EQ(io.reads[1].n, name_len);

        // The name alone: one read of it.
        clear_log();
        ASSERT_EQ(tif_get_page_fail(i, &w, &h, &rot, &offset, &byte_cnt, &name_len, 0, name), 0);
        ASSERT_EQ(io.reads.size(), 1u);
        EXPECT_EQ(io.reads[0].at, offset + byte_cnt);
        EXPECT_EQ(std::string(name, name_len), base_pages()[i].name);
    }
    EXPECT_EQ(io.allocs, 0u);
}

TEST_F(kelvane_seam, broken_archives_get_their_codes_reading_only_inside_the_file)
{
    std::string dir = fresh_dir("seam_broken");
    ASSERT_NE(base_archive().fixed_bits % 8, 0u) << "the padding case needs padding bits";
    for (uint32_t i = 0; i < broken_case_count; i++) {
        const broken_case& c = broken_cases[i];
        bytes good = base_archive(0).file;
        bytes file = broken_file(c);
        if (c.head_edit == 0) {
            EXPECT_NE(file, good) << c.what << ": the edit changes nothing";
        }
        std::string path = dir + "case" + std::to_string(i) + ".zip";
        write_file(path, file);
        start_log();
        uint32_t count = 1234;
        EXPECT_EQ(init_tif_fail(path.c_str(), &count), c.code) << c.what;
        EXPECT_FALSE(io.past_end) << c.what;
        EXPECT_EQ(io.opens, io.closes) << c.what << ": the file stays open after a refusal";
        restore_sys();
    }
}

// Every read of the open, and the size, made to go wrong in turn.
TEST_F(kelvane_seam, each_failing_call_of_the_open_gives_its_code)
{
    std::string dir = fresh_dir("seam_faults");
    write_file(dir + "b.zip", base_archive().file);
    std::string path = dir + "b.zip";
    uint32_t count = 0;

    fault_plan open_plan;
    open_plan.open_fail_at = 1;
    install_faults(open_plan);
    EXPECT_EQ(init_tif_fail(path.c_str(), &count), 1);

    uint32_t k = 1;
    for (;; k++) {
        fault_plan plan;
        plan.read_short_at = k;
        restore_sys();
        install_faults(plan);
        start_log();
        int code = init_tif_fail(path.c_str(), &count);
        if (code == 0) break;
        EXPECT_EQ(code, 3) << "read " << k;
        EXPECT_EQ(io.opens, io.closes);
    }
    EXPECT_GE(k, 5u) << "fewer calls than the open needs";
    fini_tif();

    // A wrong size cannot be told from a longer file: the read of the last two bytes then
    // falls short. No size at all is a seek error.
    fault_plan size_plan;
    size_plan.seek_wrong_at = 1;
    restore_sys();
    install_faults(size_plan);
    EXPECT_EQ(init_tif_fail(path.c_str(), &count), 3);
    restore_sys();
    sys.file_size = [](sys_file) -> int64_t { return -1; };
    EXPECT_EQ(init_tif_fail(path.c_str(), &count), 4);
}

TEST_F(kelvane_seam, a_failing_read_of_a_page_gives_its_code)
{
    std::string dir = fresh_dir("seam_page_faults");
    write_file(dir + "b.zip", base_archive().file);
    uint32_t count = 0;
    ASSERT_EQ(init_tif_fail((dir + "b.zip").c_str(), &count), 0);
    uint16_t w, h, rot;
    uint32_t offset, byte_cnt, name_len;
    bytes data(64);
    char name[256];
    for (uint32_t read_short : {1, 2}) {  // the strip, the name
        fault_plan plan;
        plan.read_short_at = read_short;
        install_faults(plan);
        EXPECT_EQ(tif_get_page_fail(1, &w, &h, &rot, &offset, &byte_cnt, &name_len, data.data(), name), 3);
        EXPECT_EQ(byte_cnt, 10u);  // the values are written before the reads
        restore_sys();
    }
    EXPECT_EQ(tif_get_page_fail(1, &w, &h, &rot, &offset, &byte_cnt, &name_len, data.data(), name), 0);
}

// Pages of 64800 bytes, so that blocks of the check end inside a strip, inside a name and
// between pages; each is read once, in order, and nothing else.
TEST_F(kelvane_seam, the_check_reads_every_page_once_in_large_blocks)
{
    std::string dir = fresh_dir("seam_check");
    std::vector<page_src> pages;
    for (uint32_t i = 0; i < 12; i++)
        pages.push_back({random_picture(720, 720, i), dir + "page " + std::to_string(i) + ".bmp"});
    bytes good = encode_archive(dir + "big.zip", pages, 1);
    ASSERT_FALSE(good.empty());
    uint32_t count = 0;
    ASSERT_EQ(init_tif_fail((dir + "big.zip").c_str(), &count), 0);
    std::vector<span> spans = page_spans(count);
    start_log();
    io.size = good.size();  // opened before the log began
    ASSERT_EQ(tif_check_fail(), 0);
    EXPECT_EQ(io.allocs, 0u);
    EXPECT_FALSE(io.past_end);
    uint64_t at = spans[0].from, final_at = spans.back().to;
    for (const io_read& r : io.reads) {
        EXPECT_EQ(r.at, at) << "not one run in order";
        EXPECT_LE(r.n, 1u << 18);
        at = r.at + r.n;
    }
    EXPECT_EQ(at, final_at);
    EXPECT_LE(io.reads.size(), (final_at - spans[0].from) / (1u << 18) + 1);
    EXPECT_GE(io.reads.size(), 3u) << "the blocks do not end inside the run";
    fini_tif();

    // One flipped byte at each end of a block, and the first and last byte of a page.
    std::vector<uint64_t> flips = {spans[0].from, spans.back().to - 1, spans[5].from, spans[5].to - 1};
    for (uint64_t b = spans[0].from + (1u << 18); b < final_at; b += 1u << 18) {
        flips.push_back(b - 1);
        flips.push_back(b);
    }
    for (uint64_t f : flips) {
        bytes file = good;
        file[f] ^= 0x80;
        write_file(dir + "flip.zip", file);
        ASSERT_EQ(init_tif_fail((dir + "flip.zip").c_str(), &count), 0);
        bool in_page = false;
        for (const span& s : spans) in_page = in_page || (f >= s.from && f < s.to);
        EXPECT_EQ(tif_check_fail(), in_page ? 16 : 0) << "byte " << f;
        fini_tif();
    }
}

TEST_F(kelvane_seam, a_failing_read_of_the_check_gives_its_code)
{
    std::string dir = fresh_dir("seam_check_faults");
    write_file(dir + "b.zip", base_archive().file);
    uint32_t count = 0;
    ASSERT_EQ(init_tif_fail((dir + "b.zip").c_str(), &count), 0);
    fault_plan plan;
    plan.read_short_at = 1;
    install_faults(plan);
    EXPECT_EQ(tif_check_fail(), 3);
    restore_sys();
    EXPECT_EQ(tif_check_fail(), 0) << "a failed check leaves the archive open";
}

// ---- the inflater alone, on streams written with encode's own bit writer ----

struct token {
    uint32_t len;  // 0: a literal
    uint32_t value; // the literal, or the distance
};

void begin_stream(void)
{
    for (uint32_t i = 0; i < WORK_BUF_BYTES; i++) enc.work_buf[i] = 0;
    enc.out_byte = enc.out_bit = 0;
    put_bits(0, 1, BITS_CODE_ORDER);  // BFINAL = 0
    put_bits(2, 2, BITS_CODE_ORDER);  // BTYPE = 01
}

// Ends the block as the archive does: end of block, then the three zero bits of a stored
// block's header.
bytes end_stream(void)
{
    put_length(0);
    put_bits(0, 3, BITS_CODE_ORDER);
    return bytes(enc.work_buf, enc.work_buf + enc.out_byte + (enc.out_bit ? 1 : 0));
}

bytes stream_of(const std::vector<token>& tokens)
{
    begin_stream();
    for (const token& t : tokens) {
        if (t.len == 0) put_literal(t.value);
        else EXPECT_EQ(put_pair_fail(t.len, t.value), 0);
    }
    return end_stream();
}

bytes expand(const std::vector<token>& tokens)
{
    bytes out;
    for (const token& t : tokens) {
        if (t.len == 0) out.push_back((uint8_t)t.value);
        for (uint32_t i = 0; i < t.len; i++) out.push_back(out[out.size() - t.value]);
    }
    return out;
}

TEST(inflate_fixed, every_literal_length_and_distance_code)
{
    std::vector<token> tokens;
    for (uint32_t b = 0; b < 256; b++) tokens.push_back({0, b});
    for (uint32_t len = 3; len <= 258; len++) tokens.push_back({len, 1 + len % 200});
    // Filler so that the farthest distances reach back into data, then one pair at each
    // distance code's first and last distance.
    for (uint32_t i = 0; i < 33000; i++) tokens.push_back({0, (i * 7 + i / 251) & 0xFF});
    static const uint32_t bases[] = {1,    2,    3,    4,    5,    7,    9,     13,    17,    25,   33,
                                     49,   65,   97,   129,  193,  257,  385,   513,   769,   1025, 1537,
                                     2049, 3073, 4097, 6145, 8193, 12289, 16385, 24577, 32769};
    for (uint32_t k = 0; k + 1 < sizeof bases / sizeof bases[0]; k++) {
        tokens.push_back({3, bases[k]});
        tokens.push_back({4, bases[k + 1] - 1});
    }
    bytes src = stream_of(tokens), want = expand(tokens), out(want.size() + 1, 0xEE);
    ASSERT_EQ(inflate_fixed_fail(src.data(), (uint32_t)src.size(), out.data(), (uint32_t)want.size()), 0);
    out.pop_back();
    EXPECT_EQ(out, want);
}

TEST(inflate_fixed, refuses_what_is_not_one_fixed_block_of_the_size)
{
    std::vector<token> tokens = {{0, 'a'}, {0, 'b'}, {5, 2}, {0, 0xFF}};  // "ababababa" 0xFF
    bytes good = stream_of(tokens);
    uint8_t out[16];
    ASSERT_EQ(inflate_fixed_fail(good.data(), (uint32_t)good.size(), out, 8), 0);

    bytes longer = good;
    longer.push_back(0);
    struct {
        const char* what;
        bytes src;
        uint32_t out_len;
    } cases[] = {
        {"output one byte larger than the block gives", good, 9},
        {"output one byte smaller", good, 7},
        {"a byte behind the block", longer, 8},
        {"block cut short", bytes(good.begin(), good.end() - 1), 8},
        {"distance behind the start", stream_of({{0, 'a'}, {3, 2}}), 4},
        {"no bytes", bytes(), 0},
    };
    for (auto& c : cases)
        EXPECT_EQ(inflate_fixed_fail(c.src.data(), (uint32_t)c.src.size(), out, c.out_len), 1) << c.what;

    // Codes the fixed table does not allow, where the end-of-block code would be: the
    // literal/length code 286 (8 bits 11000110), and the distance code 30 behind a length.
    for (int distance_30 = 0; distance_30 < 2; distance_30++) {
        begin_stream();
        put_literal('a');
        if (distance_30) {
            put_length(3);
            put_bits(30, 5, BITS_CODE_ORDER);
        } else {
            put_bits(0xC6, 8, BITS_CODE_ORDER);
        }
        bytes src = end_stream();
        EXPECT_EQ(inflate_fixed_fail(src.data(), (uint32_t)src.size(), out, 4), 1) << distance_30;
    }
}

}  // namespace

// Every vector form against the orientations' pixel table, on sizes around whole bytes,
// whole vectors and whole tiles of 16 x 16 bytes; nothing written past the picture.
TEST(page_pixels, every_form_gives_each_orientation_upright)
{
    const uint32_t sizes[][2] = {{1, 1},    {7, 9},     {8, 8},    {16, 128}, {17, 129}, {40, 125},
                                 {33, 256}, {128, 16},  {130, 17}, {300, 2},  {255, 40}, {1000, 3}};
    const uint8_t inks[][2] = {{1, 0}, {0, 255}, {9, 9}};
    for (uint32_t orient = 1; orient <= 8; orient++)
        for (auto& wh : sizes) {
            uint32_t w = wh[0], h = wh[1];
            uint32_t rows = orient <= 4 ? h : w, across = orient <= 4 ? w : h, row_bytes = (across + 7) / 8;
            bytes strip(rows * row_bytes);
            uint32_t seed = orient * 7919 + w * 31 + h;
            for (uint8_t& b : strip) b = (uint8_t)((seed = seed * 1103515245u + 12345u) >> 16);
            for (auto& ink : inks) {
                // The picture's pixel (x, y) is strip row sr, pixel sc of it, by the orientation.
                bytes want((size_t)w * h);
                for (uint32_t y = 0; y < h; y++)
                    for (uint32_t x = 0; x < w; x++) {
                        uint32_t xr = orient == 2 || orient == 3 || orient == 6 || orient == 7 ? w - 1 - x : x;
                        uint32_t yr = orient == 3 || orient == 4 || orient == 7 || orient == 8 ? h - 1 - y : y;
                        uint32_t sr = orient <= 4 ? yr : xr, sc = orient <= 4 ? xr : yr;
                        bool black = strip[sr * row_bytes + sc / 8] >> (7 - sc % 8) & 1;
                        want[(size_t)y * w + x] = black ? ink[0] : ink[1];
                    }
                for (int form = 0; form < FORM_COUNT; form++) {
                    if (!vector_form_ready(form)) continue;
                    SCOPED_TRACE(std::string(vector_form_name(form)) + ", orientation " + std::to_string(orient) +
                                 ", " + std::to_string(w) + " x " + std::to_string(h) + ", ink " +
                                 std::to_string(ink[0]) + "/" + std::to_string(ink[1]));
                    bytes got((size_t)w * h + 16, 0xA5);
                    unpack_pixels({strip.data(), w, h, orient, row_bytes, got.data()}, ink[0], ink[1], form);
                    EXPECT_EQ(bytes(got.end() - 16, got.end()), bytes(16, 0xA5));
                    got.resize((size_t)w * h);
                    ASSERT_EQ(got, want);
                }
            }
        }
}
