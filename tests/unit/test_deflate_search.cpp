// The hash-chain search must choose exactly what the exhaustive search chooses: compared at
// every position and as whole blocks, on real header regions and on random data.
#include <gtest/gtest.h>

#include <string.h>

#include <memory>
#include <string>

#include "encode/deflate_search.h"
#include "tests/support/header_region.h"
#include "tests/support/test_support.h"

static uint32_t next_random(uint32_t* s)
{
    *s = *s * 1103515245u + 12345;
    return *s >> 8;
}

// The match finder against longest_match_exhaustive at every position, inserting positions
// in order as the compressor does. Returns the first position that differs, or size.
static uint32_t first_search_difference(const uint8_t* data, uint32_t size, std::string* why)
{
    std::unique_ptr<match_finder> mf(new match_finder);
    match_finder_init(mf.get(), data, size);
    for (uint32_t p = 0; p < size; p++) {
        uint32_t fast_d = 0, slow_d = 0;
        uint32_t fast = match_finder_longest(mf.get(), p, &fast_d);
        uint32_t slow = longest_match_exhaustive(data, size, p, &slow_d);
        if (fast != slow || (slow && fast_d != slow_d)) {
            *why = "at " + std::to_string(p) + ": chains " + std::to_string(fast) + "," + std::to_string(fast_d) +
                   ", exhaustive " + std::to_string(slow) + "," + std::to_string(slow_d);
            return p;
        }
        match_finder_insert(mf.get(), p);
    }
    return size;
}

// The greedy loop written as plainly as it can be: every distance back to the region's start
// and no cap on the length (capped false), or with longest_match_exhaustive's caps (capped true).
// Returns the longest match it found.
static uint32_t deflate_by_trying_every_distance(const uint8_t* data, uint32_t size, bool capped)
{
    for (uint32_t i = 0; i < WORK_BUF_BYTES; i++) enc.work_buf[i] = 0;
    enc.out_byte = 0;
    enc.out_bit = 0;
    put_bits(0, 1, BITS_CODE_ORDER);
    put_bits(2, 2, BITS_CODE_ORDER);
    put_literal(data[0]);
    uint32_t longest = 0;
    for (uint32_t p = 1; p < size;) {
        uint32_t best = 0, best_d = 0;
        if (capped) {
            best = longest_match_exhaustive(data, size, p, &best_d);
        } else {
            for (uint32_t d = 1; d <= p; d++) {
                uint32_t len = match_len(data + p - d, data + p, size - p);
                if (len > best) {
                    best = len;
                    best_d = d;
                }
            }
        }
        longest = best > longest ? best : longest;
        if (best >= 3) {
            EXPECT_EQ(put_pair_fail(best, best_d), 0) << "pair " << best << "," << best_d << " at " << p;
            p += best;
        } else {
            put_literal(data[p]);
            p++;
        }
    }
    put_length(0);
    return longest;
}

// deflate_head_fail over data against the plain loop: the same bytes and the same end.
static void expect_same_block(const uint8_t* data, uint32_t size, bool capped, const std::string& what)
{
    enc.tif_image = (uint8_t*)data;
    enc.head_size = size;
    deflate_head_fail();
    enc.tif_image = 0;
    std::vector<uint8_t> fast(enc.work_buf, enc.work_buf + enc.out_byte + 1);
    uint32_t fast_byte = enc.out_byte, fast_bit = enc.out_bit;

    uint32_t longest = deflate_by_trying_every_distance(data, size, capped);
    if (!capped) {
        EXPECT_LE(longest, 258u) << what;
    }
    EXPECT_EQ(fast_byte, enc.out_byte) << what;
    EXPECT_EQ(fast_bit, enc.out_bit) << what;
    EXPECT_TRUE(fast == std::vector<uint8_t>(enc.work_buf, enc.work_buf + enc.out_byte + 1)) << what;

    decoded_block b = decode_fixed_block(fast.data(), (uint32_t)fast.size());
    EXPECT_TRUE(b.ok) << what;
    EXPECT_TRUE(b.data == std::vector<uint8_t>(data, data + size)) << what;
}

// The search at every position costs the square of the region's size; the whole block, which
// searches only where a token starts, is cheap for a header region and is always compared.
static void check_region(uint32_t orient, const std::vector<region_page>& pages, const std::string& what,
                         bool every_position)
{
    ASSERT_EQ(build_header_region(orient, pages), 0) << what;
    std::vector<uint8_t> region(enc.tif_image, enc.tif_image + enc.head_size);
    free_header_region();
    std::string why;
    if (every_position) {
        EXPECT_EQ(first_search_difference(region.data(), (uint32_t)region.size(), &why), region.size())
            << what << ": " << why;
    }
    expect_same_block(region.data(), (uint32_t)region.size(), false, what);
}

TEST(deflate_search, header_regions_of_equal_pages)
{
    for (uint32_t n : {1u, 2u, 3u, 4u, 5u, 8u, 17u, 64u, 101u, 128u, 255u, 256u}) {
        bool every = n <= 64 || n == 256;  // 256 pages: the largest region there is
        check_region(5, std::vector<region_page>(n, {1024, 511, 5}), std::to_string(n) + " pages 1024x511", every);
        check_region(1, std::vector<region_page>(n, {1, 1, 5}), std::to_string(n) + " pages 1x1", n <= 64);
    }
}

TEST(deflate_search, header_regions_of_varied_pages)
{
    uint32_t s = 7;
    for (uint32_t n : {2u, 3u, 9u, 33u, 100u, 256u}) {
        for (int kind = 0; kind < 3; kind++) {
            std::vector<region_page> pages;
            for (uint32_t i = 0; i < n; i++) {
                region_page pg;
                if (kind == 0) {         // sizes and names of any length, as a scanner might give
                    pg = {1 + next_random(&s) % 2500, 1 + next_random(&s) % 200, 1 + next_random(&s) % 255};
                } else if (kind == 1) {  // a few formats that repeat, names that grow by one digit
                    static const region_page formats[] = {{1728, 2200, 0}, {2480, 100, 0}, {8, 8, 0}};
                    pg = formats[next_random(&s) % 3];
                    pg.name_len = 5 + (i >= 10) + (i >= 100);
                } else {                 // the largest fields a page can have
                    pg = {i % 2 ? 65535u : 1u, i % 2 ? 1u : 65535u, i % 3 ? 255u : 1u};
                }
                pages.push_back(pg);
            }
            uint32_t orient = 1 + next_random(&s) % 8;
            check_region(orient, pages, std::to_string(n) + " pages, kind " + std::to_string(kind), n <= 33);
        }
    }
}

TEST(deflate_search, random_data)
{
    struct data_case {
        const char* what;
        uint32_t size;
        uint32_t symbols;  // bytes are drawn from 0..symbols-1
        uint32_t max_run;  // each drawn byte is repeated 1..max_run times
    };
    static const data_case cases[] = {
        {"one byte", 1, 256, 1},
        {"two bytes", 2, 256, 1},
        {"three bytes", 3, 1, 3},
        {"random bytes", 5000, 256, 1},
        {"random bytes, short", 3000, 256, 1},
        {"two symbols", 5000, 2, 1},
        {"four symbols", 6000, 4, 1},
        {"runs of three symbols", 2500, 3, 300},
        {"runs of random bytes", 5000, 256, 100},
        {"one long run", 600, 1, 600},
    };
    uint32_t s = 99;
    for (const data_case& c : cases) {
        std::vector<uint8_t> data;
        while (data.size() < c.size) {
            uint8_t b = (uint8_t)(next_random(&s) % c.symbols);
            uint32_t run = 1 + next_random(&s) % c.max_run;
            for (uint32_t i = 0; i < run && data.size() < c.size; i++) data.push_back(b);
        }
        std::string why;
        EXPECT_EQ(first_search_difference(data.data(), c.size, &why), c.size) << c.what << ": " << why;
        expect_same_block(data.data(), c.size, true, c.what);
    }
}

// match_len compares eight bytes a step: the first difference at every place in and
// around a step, under every limit, from both alignments of the pair.
TEST(deflate_search, match_len_stops_at_the_first_difference_or_the_limit)
{
    uint8_t a[48], b[48];
    for (uint32_t i = 0; i < sizeof a; i++) a[i] = b[i] = (uint8_t)(i * 37 + 11);
    for (uint32_t at = 0; at < 40; at++)
        for (uint8_t flip : {0x01, 0x80, 0xFF}) {
            b[at] ^= flip;
            for (uint32_t shift = 0; shift < 8; shift++)
                for (uint32_t limit = 0; limit <= 40 - shift; limit++) {
                    uint32_t want = 0;
                    while (want < limit && a[shift + want] == b[shift + want]) want++;
                    ASSERT_EQ(match_len(a + shift, b + shift, limit), want)
                        << "difference at " << at << ", from " << shift << ", limit " << limit;
                }
            b[at] ^= flip;
        }
}
