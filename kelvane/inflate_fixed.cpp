// A small inflater for exactly one fixed-Huffman DEFLATE block (RFC 1951): the header
// region of a page archive. Dynamic blocks and stored blocks are not needed here.
#include "kelvane/inflate_fixed.h"

struct bit_reader {
    const uint8_t* src;
    uint32_t bits;  // bits in src
    uint32_t at;    // next bit; bit 0 of a byte comes first
};

// Base and extra-bit count of the length codes 257..285 and the distance codes 0..29.
static const uint16_t length_base[29] = {3,  4,  5,  6,  7,  8,  9,  10, 11,  13,
                                         15, 17, 19, 23, 27, 31, 35, 43, 51,  59,
                                         67, 83, 99, 115, 131, 163, 195, 227, 258};
static const uint8_t length_extra[29] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2,
                                         2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0};
static const uint16_t distance_base[30] = {1,    2,    3,    4,    5,    7,     9,     13,
                                           17,   25,   33,   49,   65,   97,    129,   193,
                                           257,  385,  513,  769,  1025, 1537,  2049,  3073,
                                           4097, 6145, 8193, 12289, 16385, 24577};
static const uint8_t distance_extra[30] = {0, 0, 0, 0, 1, 1, 2, 2,  3,  3,  4,  4,  5,  5,  6,
                                           6, 7, 7, 8, 8, 9, 9, 10, 10, 11, 11, 12, 12, 13, 13};

// `count` bits as a number whose first bit is bit 0: header fields and extra bits.
static int take_value_fail(bit_reader* br, uint32_t count, uint32_t* value)
{
    if (count > br->bits - br->at) return 1;
    uint32_t v = 0;
    for (uint32_t i = 0; i < count; i++, br->at++)
        v |= (uint32_t)((br->src[br->at >> 3] >> (br->at & 7)) & 1) << i;
    *value = v;
    return 0;
}

// `count` more bits of a Huffman code, its most significant bit first, appended to *code.
static int take_code_fail(bit_reader* br, uint32_t count, uint32_t* code)
{
    if (count > br->bits - br->at) return 1;
    uint32_t c = *code;
    for (uint32_t i = 0; i < count; i++, br->at++)
        c = c << 1 | ((br->src[br->at >> 3] >> (br->at & 7)) & 1);
    *code = c;
    return 0;
}

// One literal/length symbol of the fixed code: 7 bits for 256..279, 8 bits for 0..143
// and 280..287, 9 bits for 144..255. 286 and 287 are refused.
static int next_symbol_fail(bit_reader* br, uint32_t* sym)
{
    uint32_t c = 0;
    if (take_code_fail(br, 7, &c)) return 1;
    if (c <= 0x17) {
        *sym = 256 + c;
        return 0;
    }
    if (take_code_fail(br, 1, &c)) return 1;
    if (c >= 0x30 && c <= 0xBF) {
        *sym = c - 0x30;
        return 0;
    }
    if (c >= 0xC0 && c <= 0xC7) {
        *sym = 280 + (c - 0xC0);
        return *sym > 285;
    }
    if (take_code_fail(br, 1, &c)) return 1;
    *sym = 144 + (c - 0x190);  // 9-bit codes run from 0x190 to 0x1FF
    return 0;
}

// A length/distance pair after length symbol sym, copied forward (it may overlap itself).
static int copy_pair_fail(bit_reader* br, uint32_t sym, uint8_t* out, uint32_t* out_at,
                          uint32_t out_len)
{
    uint32_t k = sym - 257, extra = 0;
    if (take_value_fail(br, length_extra[k], &extra)) return 1;
    uint32_t len = length_base[k] + extra;
    uint32_t d = 0;
    if (take_code_fail(br, 5, &d) || d > 29) return 1;
    if (take_value_fail(br, distance_extra[d], &extra)) return 1;
    uint32_t dist = distance_base[d] + extra;
    uint32_t at = *out_at;
    if (dist > at || len > out_len - at) return 1;
    for (uint32_t i = 0; i < len; i++, at++) out[at] = out[at - dist];
    *out_at = at;
    return 0;
}

int inflate_fixed_fail(const uint8_t* src, uint32_t src_len, uint8_t* out, uint32_t out_len)
{
    bit_reader br = {src, src_len * 8, 0};
    uint32_t v;
    if (take_value_fail(&br, 1, &v) || v != 0) return 1;  // BFINAL = 0: more blocks follow
    if (take_value_fail(&br, 2, &v) || v != 1) return 1;  // BTYPE = 01: fixed codes
    uint32_t out_at = 0;
    for (;;) {
        uint32_t sym;
        if (next_symbol_fail(&br, &sym)) return 1;
        if (sym < 256) {
            if (out_at == out_len) return 1;
            out[out_at++] = (uint8_t)sym;
        } else if (sym == 256) {
            break;
        } else if (copy_pair_fail(&br, sym, out, &out_at, out_len)) {
            return 1;
        }
    }
    if (out_at != out_len) return 1;
    // The next block's header: BFINAL = 0, BTYPE = 00 (stored), then zero padding.
    if (take_value_fail(&br, 3, &v) || v != 0) return 1;
    while (br.at & 7)
        if (take_value_fail(&br, 1, &v) || v != 0) return 1;
    return br.at == br.bits ? 0 : 1;
}
