// The page library's many-archive calls, on the shared library as a program links it:
// the three ways to open, hostile archives, the deferred checks, the CRC check, pixels
// upright, and many archives read from many threads at once (the asan preset runs this
// under its sanitizers).
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <thread>

#ifdef _WIN32
#include <windows.h>
#else
#include <fcntl.h>
#include <unistd.h>
#endif

#include "kelvane/kelvane.h"
#include "tests/kelvane/kelvane_fixtures.h"

namespace {

// An archive in memory, read through the reader call; it logs the ranges asked for.
struct memory_source {
    bytes file;
    std::vector<std::pair<uint64_t, uint32_t>> reads;
    uint32_t short_at = 0;  // the nth read (1-based) gives one byte fewer
    bool log = true;
};

uint32_t KELVANE_CALL memory_read(void* context, uint64_t offset, void* buf, uint32_t n)
{
    memory_source* m = (memory_source*)context;
    if (m->log) m->reads.push_back({offset, n});
    if (offset >= m->file.size()) return 0;
    uint32_t got = (uint32_t)std::min<uint64_t>(n, m->file.size() - offset);
    if (m->short_at && m->reads.size() == m->short_at && got) got--;
    std::copy(m->file.begin() + offset, m->file.begin() + offset + got, (uint8_t*)buf);
    return got;
}

// A file the test opens itself, as a program holding a descriptor (or a HANDLE) would.
struct native_file {
    intptr_t fd = -1;
};

native_file open_native(const std::string& path)
{
    native_file f;
#ifdef _WIN32
    HANDLE h = CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ, 0, OPEN_EXISTING, 0, 0);
    f.fd = (intptr_t)h;
#else
    f.fd = open(path.c_str(), O_RDONLY);
#endif
    return f;
}

void close_native(native_file f)
{
#ifdef _WIN32
    CloseHandle((HANDLE)f.fd);
#else
    close((int)f.fd);
#endif
}

enum open_kind { BY_PATH, BY_FD, BY_READER, BY_READER_DEFERRED };
const char* const kind_names[] = {"path", "descriptor", "reader", "reader, deferred"};

// One archive opened one way; holds what that way needs until closed.
struct opened {
    int code = -1;
    tif_archive* arc = 0;
    native_file fd;
    memory_source mem;
};

void open_as(opened* o, open_kind kind, const std::string& path)
{
    o->arc = (tif_archive*)&o->mem;  // must be cleared by a failing open
    switch (kind) {
    case BY_PATH: o->code = tif_open_fail(path.c_str(), &o->arc); break;
    case BY_FD:
        o->fd = open_native(path);
        o->code = tif_open_fd_fail(o->fd.fd, &o->arc);
        break;
    default:
        o->mem.file = read_file(path);
        o->code = tif_open_reader_fail(memory_read, &o->mem, o->mem.file.size(),
                                       kind == BY_READER_DEFERRED ? TIF_DEFER_PAGE_CHECKS : 0, &o->arc);
    }
}

void close_opened(opened* o)
{
    tif_close(o->arc);
    o->arc = 0;
    if (o->fd.fd != -1) close_native(o->fd);
    o->fd.fd = -1;
}

struct page_read {
    int code;
    uint16_t w, h, rot;
    uint32_t offset, byte_cnt, name_len;
    bytes data;
    std::string name;
};

page_read read_page(tif_archive* arc, uint32_t i)
{
    page_read p = {};
    p.code = tif_read_page_fail(arc, i, &p.w, &p.h, &p.rot, &p.offset, &p.byte_cnt, &p.name_len, 0, 0);
    if (p.code) return p;
    p.data.resize(p.byte_cnt);
    char name[256];
    p.code = tif_read_page_fail(arc, i, 0, 0, 0, 0, 0, 0, p.data.data(), name);
    p.name.assign(name, p.code ? 0 : p.name_len);
    return p;
}

struct many_archives : testing::Test {};

TEST_F(many_archives, every_way_of_opening_reads_what_the_bitmaps_hold)
{
    std::string dir = fresh_dir("many_ways");
    std::vector<page_src> pages;
    for (uint32_t i = 0; i < 5; i++)
        pages.push_back({random_picture(3 + i * 11, 1 + i * 7, i), dir + "p" + std::to_string(i) + ".bmp"});
    ASSERT_FALSE(encode_archive(dir + "a.zip", pages, 6).empty());
    for (open_kind kind : {BY_PATH, BY_FD, BY_READER, BY_READER_DEFERRED}) {
        SCOPED_TRACE(kind_names[kind]);
        opened o;
        open_as(&o, kind, dir + "a.zip");
        ASSERT_EQ(o.code, 0);
        ASSERT_EQ(tif_page_count(o.arc), pages.size());
        for (uint32_t i = 0; i < pages.size(); i++) {
            page_read p = read_page(o.arc, i);
            ASSERT_EQ(p.code, 0) << "page " << i;
            EXPECT_EQ(p.w, pages[i].pic.w);
            EXPECT_EQ(p.h, pages[i].pic.h);
            EXPECT_EQ(p.rot, 6);
            EXPECT_EQ(p.data, expected_strip(pages[i].pic, 6));
            EXPECT_EQ(p.name, pages[i].name);
        }
        EXPECT_EQ(tif_read_page_fail(o.arc, 5, 0, 0, 0, 0, 0, 0, 0, 0), 8);
        EXPECT_EQ(tif_verify_fail(o.arc), 0);
        close_opened(&o);
    }
}

TEST_F(many_archives, archives_and_the_held_one_are_independent)
{
    std::string dir = fresh_dir("many_apart");
    write_file(dir + "b.zip", base_archive().file);
    write_file(dir + "z.zip", build_archive({}, 5, "z.tif").file);
    tif_archive *b = 0, *z = 0, *b2 = 0;
    ASSERT_EQ(tif_open_fail((dir + "b.zip").c_str(), &b), 0);
    ASSERT_EQ(tif_open_fail((dir + "z.zip").c_str(), &z), 0);
    ASSERT_EQ(tif_open_fail((dir + "b.zip").c_str(), &b2), 0);
    uint32_t count = 0;
    ASSERT_EQ(init_tif_fail((dir + "z.zip").c_str(), &count), 0);
    EXPECT_EQ(tif_page_count(b), 3u);
    EXPECT_EQ(tif_page_count(z), 0u);
    EXPECT_EQ(tif_verify_fail(z), 0);
    tif_close(b2);  // a second open of the same file is its own
    fini_tif();
    page_read p = read_page(b, 2);
    EXPECT_EQ(p.code, 0);
    EXPECT_EQ(p.data, base_pages()[2].strip);
    tif_close(b);
    tif_close(z);

    // Null archives and failed opens.
    EXPECT_EQ(tif_page_count(0), 0u);
    EXPECT_EQ(tif_read_page_fail(0, 0, 0, 0, 0, 0, 0, 0, 0, 0), 1);
    EXPECT_EQ(tif_verify_fail(0), 1);
    tif_close(0);
    tif_archive* a = (tif_archive*)&count;
    EXPECT_EQ(tif_open_fail((dir + "missing.zip").c_str(), &a), 1);
    EXPECT_EQ(a, nullptr);
    EXPECT_EQ(tif_open_fail(0, &a), 1);
    EXPECT_EQ(tif_open_fail((dir + "b.zip").c_str(), 0), 1);
    EXPECT_EQ(tif_open_fd_fail(-1, &a), 1);
    EXPECT_EQ(tif_open_reader_fail(0, 0, 1000, 0, &a), 1);
#ifndef _WIN32
    int folder = open(dir.c_str(), O_RDONLY);
    EXPECT_EQ(tif_open_fd_fail(folder, &a), 1);
    close(folder);
#endif
}

TEST_F(many_archives, broken_archives_get_their_codes_every_way)
{
    std::string dir = fresh_dir("many_broken");
    for (uint32_t c = 0; c < broken_case_count; c++) {
        const broken_case& bc = broken_cases[c];
        std::string path = dir + "case" + std::to_string(c) + ".zip";
        write_file(path, broken_file(bc));
        for (open_kind kind : {BY_PATH, BY_FD, BY_READER, BY_READER_DEFERRED}) {
            SCOPED_TRACE(std::string(bc.what) + ", " + kind_names[kind]);
            opened o;
            open_as(&o, kind, path);
            if (kind == BY_READER_DEFERRED && o.code == 0) {
                // Only a later page's block header may wait for that page's first read.
                EXPECT_EQ(bc.code, 7);
                uint32_t sevens = 0, pixel_sevens = 0;
                bytes px(1 << 16);
                for (uint32_t i = 0; i < tif_page_count(o.arc); i++) {
                    pixel_sevens += tif_read_pixels_fail(o.arc, i, 1, 0, px.data()) == 7;
                    sevens += read_page(o.arc, i).code == 7;
                }
                EXPECT_EQ(pixel_sevens, 1u);
                EXPECT_EQ(sevens, 1u);
                EXPECT_EQ(tif_verify_fail(o.arc), 7);
            } else {
                EXPECT_EQ(o.code, bc.code);
                EXPECT_EQ(o.arc, nullptr);
            }
            close_opened(&o);
        }
    }
}

TEST_F(many_archives, deferred_checks_read_two_ranges_then_each_page_once_whole)
{
    std::string dir = fresh_dir("many_deferred");
    built_archive a = base_archive();
    opened o;
    o.mem.file = a.file;
    ASSERT_EQ(tif_open_reader_fail(memory_read, &o.mem, a.file.size(), TIF_DEFER_PAGE_CHECKS, &o.arc), 0);
    uint64_t front_end = a.strip_at[0], back_from = a.final_at;
    for (auto r : o.mem.reads)
        EXPECT_TRUE(r.first + r.second <= front_end || r.first >= back_from)
            << "read of " << r.second << " at " << r.first;
    EXPECT_EQ(o.mem.reads.size(), 4u);  // the last two bytes, end record and index, central, front

    // A later page: its block header, strip and name in one read; the next read is plain.
    for (uint32_t i = 0; i < 3; i++) {
        o.mem.reads.clear();
        page_read p = read_page(o.arc, i);
        ASSERT_EQ(p.code, 0);
        EXPECT_EQ(p.data, base_pages()[i].strip);
        EXPECT_EQ(p.name, base_pages()[i].name);
        ASSERT_EQ(o.mem.reads.size(), i ? 1u : 2u) << "page " << i;
        if (i) {
            EXPECT_EQ(o.mem.reads[0].first, a.strip_at[i] - 5);
        }
        o.mem.reads.clear();
        ASSERT_EQ(read_page(o.arc, i).code, 0);
        EXPECT_EQ(o.mem.reads.size(), 2u) << "page " << i << " checked again";
    }
    close_opened(&o);

    // Without the flag the reader is read as a file is: every block header at the open.
    o.mem.reads.clear();
    ASSERT_EQ(tif_open_reader_fail(memory_read, &o.mem, a.file.size(), 0, &o.arc), 0);
    EXPECT_EQ(o.mem.reads.size(), 4u + 2u);
    close_opened(&o);

    // A short answer from the reader is a read error, at the open and at a page.
    for (uint32_t k = 1; k <= 4; k++) {
        o.mem.reads.clear();
        o.mem.short_at = k;
        EXPECT_EQ(tif_open_reader_fail(memory_read, &o.mem, a.file.size(), TIF_DEFER_PAGE_CHECKS, &o.arc), 3) << k;
    }
    o.mem.short_at = 0;
    ASSERT_EQ(tif_open_reader_fail(memory_read, &o.mem, a.file.size(), TIF_DEFER_PAGE_CHECKS, &o.arc), 0);
    o.mem.reads.clear();
    o.mem.short_at = 1;
    EXPECT_EQ(read_page(o.arc, 1).code, 3);
    o.mem.short_at = 0;
    EXPECT_EQ(read_page(o.arc, 1).code, 0) << "a failed first read leaves the page to check";
    close_opened(&o);
}

// Damage the open cannot see: strips and names are never read there.
TEST_F(many_archives, verify_reads_every_byte_against_the_crc)
{
    std::string dir = fresh_dir("many_verify");
    built_archive a = base_archive();
    std::vector<built_page> pages = base_pages();
    struct {
        const char* what;
        void (*edit)(bytes& f, const built_archive& a, const std::vector<built_page>& p);
        int code;
    } cases[] = {
        {"as built", [](bytes&, const built_archive&, const std::vector<built_page>&) {}, 0},
        {"a bit of page 0's strip",
         [](bytes& f, const built_archive& a, const std::vector<built_page>&) { f[a.strip_at[0]] ^= 0x10; }, 16},
        {"the last byte of page 2's name",
         [](bytes& f, const built_archive& a, const std::vector<built_page>& p) {
             f[a.strip_at[2] + p[2].strip.size() + p[2].name.size() - 1] ^= 1;
         }, 16},
        {"the CRC in both headers",
         [](bytes& f, const built_archive& a, const std::vector<built_page>&) {
             f[14] ^= 0x80;
             f[a.cd_at + 16] ^= 0x80;
         }, 16},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.what);
        bytes f = a.file;
        c.edit(f, a, pages);
        std::string path = dir + "v.zip";
        write_file(path, f);
        opened o;
        open_as(&o, BY_PATH, path);
        ASSERT_EQ(o.code, 0);
        EXPECT_EQ(tif_verify_fail(o.arc), c.code);
        EXPECT_EQ(tif_verify_fail(o.arc), c.code) << "a second time";
        EXPECT_EQ(read_page(o.arc, 1).code, 0);
        close_opened(&o);
    }
}

// A page's pixels as tif_read_pixels_fail gives them: w x h bytes, and 16 more that must
// stay as they were.
struct pixels_read {
    int code;
    bytes px;
    bool tail_kept;
};

pixels_read read_pixels(tif_archive* arc, uint32_t i, uint32_t w, uint32_t h, uint8_t black, uint8_t white)
{
    pixels_read r;
    r.px.assign((size_t)w * h + 16, 0xA5);
    r.code = tif_read_pixels_fail(arc, i, black, white, r.px.data());
    r.tail_kept = std::all_of(r.px.end() - 16, r.px.end(), [](uint8_t b) { return b == 0xA5; });
    r.px.resize((size_t)w * h);
    return r;
}

bytes upright(const picture& pic, uint8_t black, uint8_t white)
{
    bytes b;
    for (uint8_t p : pic.px) b.push_back(p ? black : white);
    return b;
}

// Every orientation, with sizes on and off whole bytes and blocks of 8 rows, opened from a
// file and through the deferred reader (where the pixels are a page's first read).
TEST_F(many_archives, pixels_are_the_picture_upright_in_every_orientation)
{
    std::string dir = fresh_dir("many_pixels");
    const uint32_t sizes[][2] = {{1, 1}, {8, 8}, {13, 7}, {7, 13}, {67, 33}, {200, 3}, {3, 200}, {40, 125}, {300, 131}};
    for (uint32_t orient = 1; orient <= 8; orient++) {
        std::vector<page_src> pages;
        for (auto& wh : sizes)
            pages.push_back({random_picture(wh[0], wh[1], orient * 100 + wh[0]),
                             dir + "o" + std::to_string(orient) + "/p" + std::to_string(pages.size()) + ".bmp"});
        std::string zip = dir + "o" + std::to_string(orient) + ".zip";
        ASSERT_FALSE(encode_archive(zip, pages, orient).empty());
        for (open_kind kind : {BY_PATH, BY_READER_DEFERRED}) {
            opened o;
            open_as(&o, kind, zip);
            ASSERT_EQ(o.code, 0);
            for (uint32_t i = 0; i < pages.size(); i++) {
                SCOPED_TRACE("orientation " + std::to_string(orient) + ", " + std::to_string(pages[i].pic.w) + " x " +
                             std::to_string(pages[i].pic.h) + ", " + kind_names[kind]);
                const picture& pic = pages[i].pic;
                pixels_read mask = read_pixels(o.arc, i, pic.w, pic.h, 1, 0);
                ASSERT_EQ(mask.code, 0);
                EXPECT_EQ(mask.px, upright(pic, 1, 0));
                EXPECT_TRUE(mask.tail_kept);
                pixels_read grey = read_pixels(o.arc, i, pic.w, pic.h, 0, 255);
                EXPECT_EQ(grey.px, upright(pic, 0, 255));
            }
            close_opened(&o);
        }
    }
}

// A batch: the pages in the order given (repeats allowed), and on a code the pages before
// the failing one, counted, and nothing after it.
TEST_F(many_archives, many_pages_of_pixels_in_one_call)
{
    std::vector<built_page> pages = base_pages();
    built_archive a = base_archive();
    opened o;
    o.mem.file = a.file;
    ASSERT_EQ(tif_open_reader_fail(memory_read, &o.mem, a.file.size(), TIF_DEFER_PAGE_CHECKS, &o.arc), 0);
    const uint32_t order[] = {2, 0, 2, 1};
    std::vector<bytes> got(4);
    std::vector<uint8_t*> places;
    for (uint32_t k = 0; k < 4; k++) {
        got[k].assign((size_t)pages[order[k]].w * pages[order[k]].h, 0xA5);
        places.push_back(got[k].data());
    }
    uint32_t done = 99;
    ASSERT_EQ(tif_read_pixels_many_fail(o.arc, 4, order, 0, 255, places.data(), &done), 0);
    EXPECT_EQ(done, 4u);
    for (uint32_t k = 0; k < 4; k++) {
        const built_page& p = pages[order[k]];
        EXPECT_EQ(got[k], read_pixels(o.arc, order[k], p.w, p.h, 0, 255).px) << k;
    }

    const uint32_t stops[] = {1, 3, 0};  // page 3 does not exist
    bytes untouched = bytes((size_t)pages[0].w * pages[0].h, 0xA5);
    bytes first(pages[1].w * pages[1].h), last = untouched;
    uint8_t* at[] = {first.data(), 0, last.data()};
    EXPECT_EQ(tif_read_pixels_many_fail(o.arc, 3, stops, 1, 0, at, &done), 8);
    EXPECT_EQ(done, 1u);
    EXPECT_EQ(first, read_pixels(o.arc, 1, pages[1].w, pages[1].h, 1, 0).px);
    EXPECT_EQ(last, untouched);

    EXPECT_EQ(tif_read_pixels_many_fail(o.arc, 0, 0, 1, 0, 0, &done), 0);
    EXPECT_EQ(done, 0u);
    EXPECT_EQ(tif_read_pixels_many_fail(0, 1, stops, 1, 0, at, &done), 1);
    close_opened(&o);
}

TEST_F(many_archives, pixels_write_nothing_on_a_code)
{
    built_archive a = base_archive();
    opened o;
    o.mem.file = a.file;
    ASSERT_EQ(tif_open_reader_fail(memory_read, &o.mem, a.file.size(), TIF_DEFER_PAGE_CHECKS, &o.arc), 0);
    bytes untouched(8 * 1024, 0xA5);
    struct {
        const char* what;
        tif_archive* arc;
        uint32_t index;
        uint32_t short_at;
        int code;
    } cases[] = {
        {"no archive", 0, 0, 0, 1},
        {"past the last page", o.arc, 3, 0, 8},
        {"a short read", o.arc, 1, 1, 3},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.what);
        bytes px = untouched;
        o.mem.short_at = c.short_at;
        o.mem.reads.clear();
        EXPECT_EQ(tif_read_pixels_fail(c.arc, c.index, 1, 0, px.data()), c.code);
        EXPECT_EQ(px, untouched);
    }
    close_opened(&o);
}

// 16 archives of 40 pages, read at random by 8 threads at once, as strips and as pixels:
// distinct archives and the same archive from several threads, with a check alongside.
TEST_F(many_archives, many_archives_from_many_threads)
{
    std::string dir = fresh_dir("many_threads");
    const uint32_t n_archives = 16, n_pages = 40, n_threads = 8, rounds = 400;
    std::vector<std::vector<bytes>> strips(n_archives), uprights(n_archives);
    std::vector<std::vector<picture>> pics(n_archives);
    std::vector<opened> arcs(n_archives);
    for (uint32_t k = 0; k < n_archives; k++) {
        std::vector<page_src> pages;
        for (uint32_t i = 0; i < n_pages; i++) {
            pages.push_back({random_picture(20 + (k * 7 + i) % 50, 9 + i % 13, k * 1000 + i),
                             dir + "a" + std::to_string(k) + "/p" + std::to_string(i) + ".bmp"});
            strips[k].push_back(expected_strip(pages.back().pic, 1 + k % 8));
            uprights[k].push_back(upright(pages.back().pic, 1, 0));
            pics[k].push_back(pages.back().pic);
        }
        std::string zip = dir + "a" + std::to_string(k) + ".zip";
        ASSERT_FALSE(encode_archive(zip, pages, 1 + k % 8).empty());
        open_as(&arcs[k], (open_kind)(k % 4), zip);
        ASSERT_EQ(arcs[k].code, 0);
        arcs[k].mem.log = false;  // the log is not for several threads
    }
    std::atomic<uint32_t> wrong(0), failed(0);
    std::vector<std::thread> threads;
    for (uint32_t t = 0; t < n_threads; t++)
        threads.emplace_back([&, t] {
            uint32_t seed = 12345 + t;
            for (uint32_t r = 0; r < rounds; r++) {
                seed = seed * 1103515245u + 12345u;
                uint32_t k = (seed >> 8) % n_archives, i = (seed >> 16) % n_pages;
                if (t == 0 && r % 100 == 0) failed += tif_verify_fail(arcs[k].arc) != 0;
                if (r % 2) {
                    const picture& pic = pics[k][i];
                    pixels_read px = read_pixels(arcs[k].arc, i, pic.w, pic.h, 1, 0);
                    if (px.code) failed++;
                    else if (px.px != uprights[k][i] || !px.tail_kept) wrong++;
                    continue;
                }
                page_read p = read_page(arcs[k].arc, i);
                if (p.code) failed++;
                else if (p.data != strips[k][i]) wrong++;
            }
        });
    for (std::thread& th : threads) th.join();
    EXPECT_EQ(failed.load(), 0u);
    EXPECT_EQ(wrong.load(), 0u);
    for (opened& o : arcs) close_opened(&o);
}

}  // namespace
