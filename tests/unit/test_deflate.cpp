// The fixed-Huffman block over the header region: bit writer, codes, pair refusals and the
// tokens of known regions, read back with the test-side decoder.
#include <gtest/gtest.h>

#include <string>

#include "tests/support/header_region.h"
#include "tests/support/test_support.h"

// The bits of work_buf from bit 0 up to the writer's position, in stream order.
static std::string written_bits(void)
{
    // The position is a whole-byte count plus the bits used in the current byte: out_byte 1 and
    // out_bit 2 give 10 bits. Within a byte the low bit comes first, the order in which put_bits
    // fills it.
    std::string s;
    uint32_t end = enc.out_byte * 8 + enc.out_bit;
    for (uint32_t i = 0; i < end; i++) s += (enc.work_buf[i / 8] >> (i % 8)) & 1 ? '1' : '0';
    return s;
}

// put_bits only sets bits and never clears them, so a bit left over from an earlier case would mix
// into the next one. The buffer has to be zeroed along with the position.
static void clear_writer(void)
{
    for (uint32_t i = 0; i < WORK_BUF_BYTES; i++) enc.work_buf[i] = 0;
    enc.out_byte = 0;
    enc.out_bit = 0;
}

// The kind picks which put function a case calls. LENGTH with value 0 stands for the end-of-block
// code, not for a match.
enum { LITERAL, LENGTH, DISTANCE };

struct code_case {
    int kind;
    uint32_t value;
    const char* bits;  // in stream order: Huffman code first bit = its top bit, extra bits low bit first
};

// The values sit on both sides of each change in code size: literals grow from 8 to 9 bits at 144,
// lengths from 7 to 8 bits at 115. Adjacent string pieces separate a code from its extra bits.
// Length 257 is base 227 plus 30, binary 11110, which reads 01111 low bit first.
static const code_case code_cases[] = {
    {LITERAL, 0, "00110000"},
    {LITERAL, 143, "10111111"},  // 0xBF
    {LITERAL, 144, "110010000"}, // 0x190
    {LITERAL, 255, "111111111"},
    {LENGTH, 0, "0000000"},      // end of block
    {LENGTH, 2, "0000000"},
    {LENGTH, 3, "0000001"},      // code 257
    {LENGTH, 10, "0001000"},     // code 264, the last without extra bits
    {LENGTH, 11, "0001001" "0"}, // code 265, extra 0
    {LENGTH, 12, "0001001" "1"},
    {LENGTH, 20, "0001101" "10"},      // code 269, base 19: extra 1 in 2 bits, low bit first
    {LENGTH, 114, "0010111" "1111"},   // code 279, extra 15
    {LENGTH, 115, "11000000" "0000"},  // code 280, extra 0
    {LENGTH, 257, "11000100" "01111"}, // code 284, extra 30
    {LENGTH, 258, "11000101"},         // code 285
    {DISTANCE, 1, "00000"},
    {DISTANCE, 4, "00011"},
    {DISTANCE, 5, "00100" "0"},
    {DISTANCE, 6, "00100" "1"},
    {DISTANCE, 11, "00110" "01"},      // code 6, base 9: extra 2, low bit first
    {DISTANCE, 24576, "11100" "1111111111111"},
    {DISTANCE, 24577, "11101" "0000000000000"},
    {DISTANCE, 32768, "11101" "1111111111111"},
};

TEST(deflate, codes_have_the_bits_of_the_fixed_code_table)
{
    for (const code_case& c : code_cases) {
        clear_writer();
        if (c.kind == LITERAL) put_literal(c.value);
        if (c.kind == LENGTH) put_length(c.value);
        if (c.kind == DISTANCE) put_distance(c.value);
        EXPECT_EQ(written_bits(), c.bits) << "kind " << c.kind << " value " << c.value;
    }
}

// Six bits starting at bit 6 of byte 3 cross into byte 4: the first value leaves its last 1 in bit
// 0, the second puts 0, 1, 1 in bits 1 to 3. The end is bit 30 + 6 = 36, which is byte 4, bit 4.
TEST(deflate, put_bits_fills_bytes_from_the_low_bit_and_only_sets_bits)
{
    clear_writer();
    enc.out_byte = 3;
    enc.out_bit = 6;
    enc.work_buf[4] = 0x80;                  // a bit set before stays set
    put_bits(0x5, 3, BITS_CODE_ORDER);       // 1, 0, 1
    put_bits(0x6, 3, BITS_VALUE_ORDER);      // 0, 1, 1
    EXPECT_EQ(enc.work_buf[3], 0x40);        // bit 6 = 1, bit 7 = 0
    EXPECT_EQ(enc.work_buf[4], 0x80 | 0x01 | 0x04 | 0x08);
    EXPECT_EQ(enc.out_byte, 4u);
    EXPECT_EQ(enc.out_bit, 4u);
}

// Result 0 means the pair was written, 1 that the length was refused, 2 that the distance was.
// When both are out of range, as in 259,40000, the length decides.
struct pair_case {
    uint32_t len, dist;
    int result;
};

TEST(deflate, put_pair_fail_refuses_what_deflate_cannot_code_and_writes_nothing)
{
    static const pair_case cases[] = {
        {2, 0, 1},      // the length is tested first
        {0, 1, 1},     {3, 0, 2},      {3, 32769, 2}, {259, 1, 1}, {259, 40000, 1},
        {3, 1, 0},     {258, 32768, 0},
    };
    for (const pair_case& c : cases) {
        clear_writer();
        // A start away from zero shows that a refusal leaves the position alone rather than
        // resetting it. The 16 bytes checked below include byte 7, where a write would land.
        enc.out_byte = 7;
        enc.out_bit = 5;
        EXPECT_EQ(put_pair_fail(c.len, c.dist), c.result) << c.len << "," << c.dist;
        if (c.result) {
            EXPECT_EQ(enc.out_byte, 7u);
            EXPECT_EQ(enc.out_bit, 5u);
            for (uint32_t i = 0; i < 16; i++) EXPECT_EQ(enc.work_buf[i], 0) << i;
        } else {
            EXPECT_GT(enc.out_byte * 8 + enc.out_bit, 7u * 8 + 5);
        }
    }
}

TEST(deflate, every_block_begins_with_the_same_twelve_bytes)
{
    static const uint8_t prefix[12] = {0xF2, 0xF4, 0xD4, 0x62, 0xE0, 0x60, 0x60, 0x00, 0x61, 0x46, 0x66, 0x06};
    const std::vector<std::vector<region_page>> regions = {
        {{1, 1, 5}},
        {{1, 1, 5}, {1, 1, 5}},
        std::vector<region_page>(256, {1024, 511, 12}),
        {{65535, 1, 255}, {3, 65535, 1}, {100, 30, 7}},
    };
    // Neither the orientation nor the number or size of the pages may alter these bytes, so each
    // combination is built and compressed anew.
    for (uint32_t orient : {1u, 5u, 8u}) {
        for (const auto& pages : regions) {
            ASSERT_EQ(build_header_region(orient, pages), 0);
            EXPECT_EQ(deflate_head_fail(), 0);
            free_header_region();
            for (int i = 0; i < 12; i++)
                EXPECT_EQ(enc.work_buf[i], prefix[i]) << "byte " << i << ", " << pages.size() << " pages";
        }
    }
}

TEST(deflate, one_pixel_page_gives_24_literals_and_15_pairs)
{
    ASSERT_EQ(build_header_region(5, {{1, 1, 5}}), 0);
    ASSERT_EQ(enc.head_size, 110u);
    // The copy is needed because the region is released before the decoded bytes are compared with
    // it.
    std::vector<uint8_t> region(enc.tif_image, enc.tif_image + enc.head_size);
    deflate_head_fail();
    free_header_region();

    decoded_block b = decode_fixed_block(enc.work_buf, WORK_BUF_BYTES);
    ASSERT_TRUE(b.ok);
    // A clear final-block flag tells a deflate decoder that more blocks follow this one.
    EXPECT_EQ(b.bfinal, 0u);
    EXPECT_EQ(b.data, region);
    uint32_t literals = 0, pairs = 0, longest = 0;
    // A token with length 0 is a literal; any other length marks a pair. The 24 literals leave 110
    // - 24 = 86 bytes for the 15 pairs to cover.
    for (const block_token& t : b.tokens) {
        if (t.len) {
            pairs++;
            longest = t.len > longest ? t.len : longest;
        } else {
            literals++;
        }
    }
    EXPECT_EQ(literals, 24u);
    EXPECT_EQ(pairs, 15u);
    EXPECT_EQ(longest, 11u);
    // The block ends at bit 3 of byte 50: the writer's position right behind the end code.
    EXPECT_EQ(b.end_bit, 50u * 8 + 3);
    EXPECT_EQ(enc.out_byte, 50u);
    EXPECT_EQ(enc.out_bit, 3u);
    // Byte 50 still holds the last three bits of the end code, so the untouched zeros start at
    // byte 51.
    for (uint32_t i = 51; i < 64; i++) EXPECT_EQ(enc.work_buf[i], 0) << i;
}

// Tokens written as text: a literal as its character, a pair as (len,dist).
static std::string token_text(const decoded_block& b)
{
    std::string s;
    for (const block_token& t : b.tokens)
        s += t.len ? "(" + std::to_string(t.len) + "," + std::to_string(t.dist) + ")" : std::string(1, (char)t.literal);
    return s;
}

struct search_case {
    const char* data;
    const char* tokens;
    const char* why;
};

TEST(deflate, greedy_search_takes_the_longest_match_and_the_nearest_of_equals)
{
    // In the third case, at offset 10, distance 5 matches only "abcd" before F differs from E,
    // while distance 10 matches all five bytes. In the second, distances 5 and 10 both match four
    // bytes, so 5 wins.
    static const search_case cases[] = {
        {"abcXXXXXd", "abcX(4,1)d", "a byte and four copies of itself: one pair overlapping itself"},
        {"abcd1abcd2abcd3", "abcd1(4,5)2(4,5)3", "two equally long matches: the nearer one"},
        {"abcdEabcdFabcdE", "abcdE(4,5)F(5,10)", "a longer match farther back beats a nearer one"},
        {"abXab", "abXab", "two bytes are never a pair"},
        {"abcXabc", "abcX(3,4)", "three bytes are a pair, running to the region's end"},
        {"aaaaaaaaaa", "a(9,1)", "a run"},
        {"x", "x", "a region of one byte"},
    };
    for (const search_case& c : cases) {
        std::string data = c.data;
        std::vector<uint8_t> region(data.begin(), data.end());
        // The encoder borrows the vector's memory here, so the pointer is reset after the call,
        // before the vector goes out of scope.
        enc.tif_image = region.data();
        enc.head_size = (uint32_t)region.size();
        deflate_head_fail();
        enc.tif_image = 0;
        decoded_block b = decode_fixed_block(enc.work_buf, WORK_BUF_BYTES);
        ASSERT_TRUE(b.ok) << c.why;
        EXPECT_EQ(token_text(b), c.tokens) << c.why;
        EXPECT_EQ(b.data, region) << c.why;
        // Decoder and writer must agree on the end to the bit, since whatever is written next
        // continues from the writer's position.
        EXPECT_EQ(b.end_bit, enc.out_byte * 8 + enc.out_bit) << c.why;
    }
}
