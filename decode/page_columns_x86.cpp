// Codes 5 to 8 with x86 vectors: tiles of 16 picture columns by 64 rows (SSE2) or 32 by 128
// (AVX2), each a byte transpose of the tile's strip rows and then one byte-sign mask a
// picture row's bytes; 8 x 8 bit blocks for the borders. Codes 2 and 3 a row 16 or 32 bytes
// a step. The functions carry their instruction sets, so that the 32-bit build runs on
// processors with neither.
#include "decode/page_columns_x86.h"

#include <immintrin.h>

#include "common/mirror_row_x86.h"
#include "decode/decoder.h"

namespace dec {

// How a tile is laid out: which strip row gives register slot i, and where a picture row
// of strip pixel q lies.
struct tile_walk {
    const uint8_t* s;
    uint8_t* d;
    uint32_t w, h, r, stride;
    int backwards;    // strip row w - 1 - x holds column x (codes 6, 7)
    int top_down;     // strip pixel 0 is the top row (codes 5, 6)
    intptr_t m_step;  // from the picture row of strip pixel q to that of q + 1
};

static tile_walk walk_of(const uint8_t* s, uint8_t* d, uint32_t rot, uint32_t w, uint32_t h, uint32_t stride)
{
    tile_walk t;
    t.s = s;
    t.d = d;
    t.w = w;
    t.h = h;
    t.r = (h + 7) / 8;
    t.stride = stride;
    t.backwards = rot == 6 || rot == 7;
    t.top_down = rot == 5 || rot == 6;
    t.m_step = t.top_down ? -(intptr_t)stride : (intptr_t)stride;
    return t;
}

// The 8 strip bytes c0.. of the strip row that gives slot i of the 16-column group at x0.
// Slots run so that a mask's bit 7 of each byte is the byte's first (leftmost) column.
static const uint8_t* slot_bytes(const tile_walk* t, uint32_t x0, uint32_t i, uint32_t c0)
{
    uint32_t x = x0 + (i < 8 ? 7 - i : 23 - i);
    uint32_t k = t->backwards ? t->w - 1 - x : x;
    return t->s + (uint64_t)k * t->r + c0;
}

static uint8_t* row_of(const tile_walk* t, uint32_t q)
{
    return t->d + (uint64_t)(t->top_down ? t->h - 1 - q : q) * t->stride;
}

// Sixteen 8-byte rows in, eight registers out: byte i of register j is byte j of row i.
// The first round pairs row i with row i + 8; each further round interleaves register i
// with register i + 4, which rotates the 7-bit (register, byte) index left by one.
__attribute__((target("sse2"))) static void transpose16x8(const __m128i* rows, __m128i* v)
{
    for (int i = 0; i < 8; i++) v[i] = _mm_unpacklo_epi8(rows[i], rows[i + 8]);
    for (int round = 0; round < 3; round++) {
        __m128i t[8];
        for (int i = 0; i < 4; i++) {
            t[2 * i] = _mm_unpacklo_epi8(v[i], v[i + 4]);
            t[2 * i + 1] = _mm_unpackhi_epi8(v[i], v[i + 4]);
        }
        for (int i = 0; i < 8; i++) v[i] = t[i];
    }
}

__attribute__((target("sse2"))) void columns_to_dib_sse2(const uint8_t* s, uint8_t* d, uint32_t rot, uint32_t w, uint32_t h, uint32_t stride)
{
    tile_walk t = walk_of(s, d, rot, w, h, stride);
    // Whole tiles only: 16 columns inside w, 8 strip bytes without tail bits.
    uint32_t tiles_x = w / 16, tiles_c = h / 64;
    const __m128i ones = _mm_set1_epi8(-1);
    for (uint32_t tc = 0; tc < tiles_c; tc++) {
        for (uint32_t tx = 0; tx < tiles_x; tx++) {
            __m128i rows[16], v[8];
            for (uint32_t i = 0; i < 16; i++)
                rows[i] = _mm_loadl_epi64((const __m128i*)slot_bytes(&t, 16 * tx, i, 8 * tc));
            transpose16x8(rows, v);
            for (uint32_t j = 0; j < 8; j++) {
                uint8_t* dst = row_of(&t, 64 * tc + 8 * j) + 2 * tx;
                __m128i x = _mm_xor_si128(v[j], ones);  // a set (black) strip bit is a 0 picture bit
                for (int b = 0; b < 8; b++) {
                    uint32_t mask = (uint32_t)_mm_movemask_epi8(x);  // the low byte is the left one
                    dst[0] = (uint8_t)mask;
                    dst[1] = (uint8_t)(mask >> 8);
                    x = _mm_add_epi8(x, x);
                    dst += t.m_step;
                }
            }
        }
    }
    column_blocks(s, d, rot, w, h, stride, 2 * tiles_x, (w + 7) / 8, 0, t.r);
    column_blocks(s, d, rot, w, h, stride, 0, 2 * tiles_x, 8 * tiles_c, t.r);
}

// Sixteen 16-byte rows in each 128-bit half, transposed in each half: byte i of register
// j is byte j of row i. Each round interleaves register i with register i + 8, which
// rotates the 8-bit (register, byte) index left by one; four rounds swap its halves.
__attribute__((target("avx2"))) static void transpose16x16_twice(__m256i* v)
{
    for (int round = 0; round < 4; round++) {
        __m256i t[16];
        for (int i = 0; i < 8; i++) {
            t[2 * i] = _mm256_unpacklo_epi8(v[i], v[i + 8]);
            t[2 * i + 1] = _mm256_unpackhi_epi8(v[i], v[i + 8]);
        }
        for (int i = 0; i < 16; i++) v[i] = t[i];
    }
}

__attribute__((target("avx2"))) void columns_to_dib_avx2(const uint8_t* s, uint8_t* d, uint32_t rot,
                                                         uint32_t w, uint32_t h, uint32_t stride)
{
    tile_walk t = walk_of(s, d, rot, w, h, stride);
    // 32 columns by 16 strip bytes (128 picture rows): each strip row's bytes are read
    // 16 at a time, so that the strip passes through the cache half as often.
    uint32_t tiles_x = w / 32, tiles_c = h / 128;
    const __m256i ones = _mm256_set1_epi8(-1);
    for (uint32_t tc = 0; tc < tiles_c; tc++) {
        for (uint32_t tx = 0; tx < tiles_x; tx++) {
            __m256i v[16];
            for (uint32_t i = 0; i < 16; i++) {
                __m128i lo = _mm_loadu_si128((const __m128i*)slot_bytes(&t, 32 * tx, i, 16 * tc));
                __m128i hi = _mm_loadu_si128((const __m128i*)slot_bytes(&t, 32 * tx + 16, i, 16 * tc));
                v[i] = _mm256_inserti128_si256(_mm256_castsi128_si256(lo), hi, 1);
            }
            transpose16x16_twice(v);
            for (uint32_t j = 0; j < 16; j++) {
                uint8_t* dst = row_of(&t, 128 * tc + 8 * j) + 4 * tx;
                __m256i x = _mm256_xor_si256(v[j], ones);
                for (int b = 0; b < 8; b++) {
                    uint32_t mask = (uint32_t)_mm256_movemask_epi8(x);  // bytes left to right
                    dst[0] = (uint8_t)mask;
                    dst[1] = (uint8_t)(mask >> 8);
                    dst[2] = (uint8_t)(mask >> 16);
                    dst[3] = (uint8_t)(mask >> 24);
                    x = _mm256_add_epi8(x, x);
                    dst += t.m_step;
                }
            }
        }
    }
    column_blocks(s, d, rot, w, h, stride, 4 * tiles_x, (w + 7) / 8, 0, t.r);
    column_blocks(s, d, rot, w, h, stride, 0, 4 * tiles_x, 16 * tiles_c, t.r);
}

// Codes 2 and 3: a strip row read from the right, each byte inverted (a set, black, strip
// bit is a 0 picture bit) as it is loaded.
__attribute__((target("sse2"))) static void reversed_row_sse2(const uint8_t* src, uint8_t* dst, uint32_t r, uint32_t shift)
{
    mirror_row_sse2(src, dst, r, shift, _mm_set1_epi8(-1));
}

__attribute__((target("avx2"))) static void reversed_row_avx2(const uint8_t* src, uint8_t* dst, uint32_t r, uint32_t shift)
{
    mirror_row_avx2(src, dst, r, shift, _mm256_set1_epi8(-1));
}

int reversed_row_by_form(const uint8_t* src, uint8_t* dst, uint32_t r, uint32_t shift, int form)
{
    if (form == FORM_AVX2 && r >= 32) {
        reversed_row_avx2(src, dst, r, shift);
        return 1;
    }
    if (form >= FORM_SSE2 && r >= 16) {
        reversed_row_sse2(src, dst, r, shift);
        return 1;
    }
    return 0;
}

void columns_to_dib(const uint8_t* s, uint8_t* d, uint32_t rot, uint32_t w, uint32_t h, uint32_t stride)
{
    int form = decoder_form();
    if (form == FORM_AVX2)
        columns_to_dib_avx2(s, d, rot, w, h, stride);
    else if (form == FORM_SSE2)
        columns_to_dib_sse2(s, d, rot, w, h, stride);
    else
        column_blocks(s, d, rot, w, h, stride, 0, (w + 7) / 8, 0, (h + 7) / 8);
}

}  // namespace dec
