// Header regions for the compressor's tests and benchmarks, and a test-side decoder of
// one fixed-Huffman block written independently of the encoder's tables.
#include "tests/support/header_region.h"

#include "encode/encoder.h"

// Builds TIFF header regions from bare page sizes through the encoder's own layout and IFD code,
// and separately decodes one fixed-Huffman block into tokens and bytes. The builder works on the
// global enc, so the result stays in enc.tif_image until free_header_region releases it. The
// decoder keeps no global state: decode_fixed_block passes one bit_reader down through get_symbol,
// get_code and get_value to get_bit, which alone moves the position.
int build_header_region(uint32_t orient, const std::vector<region_page>& pages)
{
    enc.orient = orient;
    enc.page_count = (uint32_t)pages.size();
    for (uint32_t i = 0; i < enc.page_count; i++) {
        page_rec* pg = &enc.page_table[i];
        pg->width = pages[i].width;
        pg->height = pages[i].height;
        // Codes 5 to 8 lay the strip's rows along the picture's height. A page 17 wide and 9 high
        // then has 17 rows of (9 + 7) / 8 = 2 bytes, 34 in all, against 9 rows of 3 bytes for
        // codes 1 to 4.
        uint32_t row_width = orient <= 4 ? pg->width : pg->height;
        uint32_t row_count = orient <= 4 ? pg->height : pg->width;
        pg->strip_row_bytes = (row_width + 7) / 8;
        pg->strip_bytes = pg->strip_row_bytes * row_count;
        pg->name = 0;
        pg->name_len = pages[i].name_len;
        pg->file = 0;
    }
    if (layout_tif_fail() || begin_tif_fail()) return 1;
    uint8_t* end = enc.tif_image + enc.head_size - 4;
    end[0] = end[1] = end[2] = end[3] = 0;
    for (uint32_t i = 0; i < enc.page_count; i++) {
        fill_ifd(i);
        // fill_ifd leaves its result in the one shared enc.ifd_block, so each block must be copied
        // out before the next page is filled.
        mem_copy(enc.tif_image + 4 + IFD_BLOCK_BYTES * i, enc.ifd_block, IFD_BLOCK_BYTES);
    }
    return 0;
}

void free_header_region(void)
{
    if (enc.tif_image) sys.heap_free(enc.tif_image);
    // Makes a second call do nothing instead of freeing the block twice.
    enc.tif_image = 0;
}

// ---- the decoder ----

struct bit_reader {
    const uint8_t* buf;
    uint32_t bytes;
    uint32_t pos;  // in bits, 0 the least significant bit of buf[0]
    int past_end;
};

static uint32_t get_bit(bit_reader* r)
{
    // The flag stays set and the position stays put, so callers may read a whole code first and
    // test past_end once afterwards.
    if (r->pos / 8 >= r->bytes) {
        r->past_end = 1;
        return 0;
    }
    uint32_t bit = (r->buf[r->pos / 8] >> (r->pos % 8)) & 1;
    r->pos++;
    return bit;
}

// Extra bits and header fields: the first bit read is the least significant.
static uint32_t get_value(bit_reader* r, uint32_t count)
{
    uint32_t v = 0;
    // A count of 0 reads nothing and gives 0, which codes without extra bits rely on.
    for (uint32_t i = 0; i < count; i++) v |= get_bit(r) << i;
    return v;
}

// Huffman codes: the first bit read is the most significant.
static uint32_t get_code(bit_reader* r, uint32_t count, uint32_t v)
{
    // v brings in the bits already read, so get_symbol can lengthen a code: 0x18 followed by a 0
    // bit becomes 0x30.
    for (uint32_t i = 0; i < count; i++) v = v << 1 | get_bit(r);
    return v;
}

// RFC 1951, 3.2.5: length codes 257..285 and distance codes 0..29.
static const uint16_t len_base[29] = {3,  4,  5,  6,  7,  8,  9,  10, 11,  13,  15,  17,  19,  23, 27,
                                      31, 35, 43, 51, 59, 67, 83, 99, 115, 131, 163, 195, 227, 258};
// Symbol 266 has index 9: base 13 and one extra bit, so length 13 or 14.
static const uint8_t len_extra[29] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2,
                                      2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0};
static const uint16_t dist_base[30] = {1,    2,    3,    4,    5,    7,     9,     13,    17,  25,
                                       33,   49,   65,   97,   129,  193,   257,   385,   513, 769,
                                       1025, 1537, 2049, 3073, 4097, 6145, 8193, 12289, 16385, 24577};
static const uint8_t dist_extra[30] = {0, 0, 0, 0, 1, 1, 2, 2,  3,  3,  4,  4,  5,  5,  6,
                                       6, 7, 7, 8, 8, 9, 9, 10, 10, 11, 11, 12, 12, 13, 13};

// The next literal/length symbol 0..287 of the fixed code (RFC 1951, 3.2.6).
static uint32_t get_symbol(bit_reader* r)
{
    uint32_t c = get_code(r, 7, 0);
    if (c <= 0x17) return 256 + c;                // 7 bits: 256..279
    c = get_code(r, 1, c);
    if (c >= 0x30 && c <= 0xBF) return c - 0x30;  // 8 bits: literals 0..143
    if (c >= 0xC0 && c <= 0xC7) return c - 0xC0 + 280;
    c = get_code(r, 1, c);
    // Only the 8-bit prefixes 0xC8 to 0xFF get here, so the 9-bit code lies in 0x190 to 0x1FF and
    // the result cannot leave 144 to 255.
    return c - 0x190 + 144;                       // 9 bits: literals 144..255
}

decoded_block decode_fixed_block(const uint8_t* buf, uint32_t buf_bytes)
{
    decoded_block out;
    out.ok = 0;
    out.end_bit = 0;
    bit_reader r = {buf, buf_bytes, 0, 0};
    out.bfinal = get_value(&r, 1);
    out.btype = get_value(&r, 2);
    if (out.btype != 1) return out;
    for (;;) {
        uint32_t sym = get_symbol(&r);
        // Missing bits read as 0, and seven zero bits are the end-of-block code, so past_end must
        // be tested before 256 or a cut block would pass as complete.
        if (r.past_end || sym > 285) return out;
        if (sym == 256) break;
        block_token t = {0, 0, 0};
        if (sym < 256) {
            t.literal = (uint8_t)sym;
            out.data.push_back(t.literal);
        } else {
            uint32_t k = sym - 257;
            t.len = len_base[k] + get_value(&r, len_extra[k]);
            uint32_t dc = get_code(&r, 5, 0);
            if (dc > 29) return out;
            t.dist = dist_base[dc] + get_value(&r, dist_extra[dc]);
            if (r.past_end || t.dist > out.data.size()) return out;
            // Copying byte by byte lets a pair reach into its own output: after "ab", length 5 at
            // distance 2 adds "ababa".
            for (uint32_t i = 0; i < t.len; i++) out.data.push_back(out.data[out.data.size() - t.dist]);
        }
        out.tokens.push_back(t);
    }
    out.end_bit = r.pos;
    out.ok = 1;
    return out;
}
