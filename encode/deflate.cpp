// One fixed-Huffman DEFLATE block over the TIFF header region, written bit by bit into work_buf.
#include <string.h>

#include "encode/deflate_search.h"
#include "encode/encoder.h"

struct code_entry {
    uint16_t extra_bits;
    uint16_t base;
};

// Entry 0 is the end-of-block code 256; entry k is length code 256 + k.
static const code_entry length_table[30] = {
    {0, 0},   {0, 3},   {0, 4},   {0, 5},   {0, 6},   {0, 7},   {0, 8},   {0, 9},
    {0, 10},  {1, 11},  {1, 13},  {1, 15},  {1, 17},  {2, 19},  {2, 23},  {2, 27},
    {2, 31},  {3, 35},  {3, 43},  {3, 51},  {3, 59},  {4, 67},  {4, 83},  {4, 99},
    {4, 115}, {5, 131}, {5, 163}, {5, 195}, {5, 227}, {0, 258},
};

// Entry k is distance code k.
static const code_entry distance_table[30] = {
    {0, 1},     {0, 2},     {0, 3},     {0, 4},     {1, 5},     {1, 7},     {2, 9},
    {2, 13},    {3, 17},    {3, 25},    {4, 33},    {4, 49},    {5, 65},    {5, 97},
    {6, 129},   {6, 193},   {7, 257},   {7, 385},   {8, 513},   {8, 769},   {9, 1025},
    {9, 1537},  {10, 2049}, {10, 3073}, {11, 4097}, {11, 6145}, {12, 8193}, {12, 12289},
    {13, 16385}, {13, 24577},
};

void put_bits(uint32_t value, uint32_t count, int order)
{
    for (uint32_t i = 0; i < count; i++) {
        uint32_t bit = order == BITS_CODE_ORDER ? count - 1 - i : i;
        if ((value >> bit) & 1) enc.work_buf[enc.out_byte] |= (uint8_t)(1u << enc.out_bit);
        if (++enc.out_bit == 8) {
            enc.out_bit = 0;
            enc.out_byte++;
        }
    }
}

void put_literal(uint32_t b)
{
    if (b < 144)
        put_bits(0x30 + b, 8, BITS_CODE_ORDER);
    else
        put_bits(0x100 + b, 9, BITS_CODE_ORDER);
}

void put_length(uint32_t n)
{
    if (n < 3) {
        put_bits(0, 7, BITS_CODE_ORDER);  // end of block
        return;
    }
    if (n >= 258) {
        put_bits(0xC5, 8, BITS_CODE_ORDER);
        return;
    }
    uint32_t k = 28;
    while (length_table[k].base > n) k--;
    if (k <= 23)
        put_bits(k, 7, BITS_CODE_ORDER);
    else
        put_bits(0xC0 + (k - 24), 8, BITS_CODE_ORDER);
    if (length_table[k].extra_bits)
        put_bits(n - length_table[k].base, length_table[k].extra_bits, BITS_VALUE_ORDER);
}

void put_distance(uint32_t d)
{
    uint32_t k = 29;
    if (d <= 24576) {
        k = 28;
        while (distance_table[k].base > d) k--;
    }
    put_bits(k, 5, BITS_CODE_ORDER);
    if (distance_table[k].extra_bits)
        put_bits(d - distance_table[k].base, distance_table[k].extra_bits, BITS_VALUE_ORDER);
}

int put_pair_fail(uint32_t n, uint32_t d)
{
    if (n < 3 || n > 258) return 1;
    if (d < 1 || d > 32768) return 2;
    put_length(n);
    put_distance(d);
    return 0;
}

// Eight bytes at a time while they agree; in the first eight that differ, the lowest set
// bit of the difference on a little-endian machine (the highest on a big-endian one) lies
// in the first byte that differs.
uint32_t match_len(const uint8_t* a, const uint8_t* b, uint32_t limit)
{
    uint32_t i = 0;
    for (; i + 8 <= limit; i += 8) {
        uint64_t x, y;
        memcpy(&x, a + i, 8);
        memcpy(&y, b + i, 8);
        if (x == y) continue;
#if __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
        return i + (uint32_t)__builtin_clzll(x ^ y) / 8;
#else
        return i + (uint32_t)__builtin_ctzll(x ^ y) / 8;
#endif
    }
    while (i < limit && a[i] == b[i]) i++;
    return i;
}

int deflate_head_fail(void)
{
    for (uint32_t i = 0; i < WORK_BUF_BYTES; i++) enc.work_buf[i] = 0;
    enc.out_byte = 0;
    enc.out_bit = 0;
    put_bits(0, 1, BITS_CODE_ORDER);  // BFINAL = 0: page blocks follow
    put_bits(2, 2, BITS_CODE_ORDER);  // BTYPE = 01: fixed Huffman codes

    const uint8_t* region = enc.tif_image;
    uint32_t size = enc.head_size;
    static match_finder mf;  // some 230 KB of chains: kept off the stack
    match_finder_init(&mf, region, size);
    put_literal(region[0]);
    match_finder_insert(&mf, 0);
    uint32_t p = 1;
    while (p < size) {
        uint32_t best_d = 0;
        uint32_t best = match_finder_longest(&mf, p, &best_d);
        uint32_t step = 1;
        if (best >= 3) {
            put_pair_fail(best, best_d);
            step = best;
        } else {
            put_literal(region[p]);
        }
        for (uint32_t q = p; q < p + step; q++) match_finder_insert(&mf, q);
        p += step;
    }
    put_length(0);  // end of block
    return 0;
}
