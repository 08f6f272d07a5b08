// Codes 5 to 8 with four lanes of AVX2, and codes 1 to 4 32 bytes a step; the choice among
// the AVX2, SSE2 (page_transform_sse2.cpp) and portable forms.
#include <immintrin.h>

#include "common/mirror_row_x86.h"
#include "encode/encoder.h"
#include "encode/page_transform_x86.h"

#define TRANSPOSE_TARGET __attribute__((target("avx2")))
#define TRANSPOSE_LANES 4
#include "encode/page_transpose.inc"

// Words lo and hi exchange their 16-bit (j = 16) or 8-bit halves as swap_blocks does, by a
// shift and a blend each: blends need one op where a mask and two exclusive ors need three.
TRANSPOSE_TARGET static inline void swap_halves(lanes* lo, lanes* hi, uint32_t j)
{
    __m256i l = (__m256i)*lo, h = (__m256i)*hi;
    if (j == 16) {
        *lo = (lanes)_mm256_blend_epi16(l, _mm256_srli_epi64(h, 16), 0x55);
        *hi = (lanes)_mm256_blend_epi16(h, _mm256_slli_epi64(l, 16), 0xAA);
    } else {
        *lo = (lanes)_mm256_blendv_epi8(l, _mm256_srli_epi64(h, 8), _mm256_set1_epi16(0x00FF));
        *hi = (lanes)_mm256_blendv_epi8(h, _mm256_slli_epi64(l, 8), _mm256_set1_epi16((short)0xFF00));
    }
}

// One tile's words: 64 for each column of 64 pixels, word c + 8 t at slot t + 9 c, so that
// the loads of the far pass 4 bytes around the words of one c never meet another c's words,
// which may still be on their way to memory (a load that overlaps them waits for them).
enum { TILE_SLOTS = 72 };

// Codes 5 to 8 on tiles of up to 512 picture columns by 256 strip pixels, in the words and
// the steps of transpose_blocks, but with lane L holding the block of strip pixels 64 L to
// 64 L + 63: the four lanes of a word are then 32 bytes in a row of one strip row, stored
// at once. Three passes over the tile's words in a:
// - every row as loaded, 16 bytes (two columns of words) at a time: two loads fill a register
//   with bands 0 and 2, two more with bands 1 and 3, and two unpacks sort them into one
//   register for each column. The rows go in memory order, each row's 64 bytes together, so
//   that a cache line is done with once it is read: rows a power of two apart share a few
//   sets of the cache and would not stay in it for a second visit.
// - the steps of 32, 16 and 8 bits among words 8 apart; the one of 32 bits by loads 4 bytes
//   off, which bring each word's high half low and its low half high, and blends.
// - the steps of 4, 2 and 1 bit among neighbours, and the stores.
// Tiles cover picture columns below 8 c_end (c_end a multiple of 16 within the stride,
// columns past the picture never stored) and strip pixels below n_end (a multiple of 256
// within the picture).
TRANSPOSE_TARGET static void transpose_tiles(const page_rec* pg, uint8_t* strip, uint32_t code, uint32_t c_end,
                                             uint32_t n_end)
{
    uint32_t w = pg->width, h = pg->height, r = pg->strip_row_bytes;
    int flip_y = code == 7 || code == 8;  // strip pixel n is picture row h - 1 - n
    int flip_x = code == 6 || code == 7;  // strip row k is picture column w - 1 - k
    intptr_t stride = (intptr_t)pg->bmp_stride;
    intptr_t row_step = (pg->top_down != 0) != (flip_y != 0) ? stride : -stride;
    intptr_t band_step = 64 * row_step;
    intptr_t col_step = flip_x ? -(intptr_t)r : (intptr_t)r;
    lanes room[8 * TILE_SLOTS + 1];  // a lane of room in front for the loads 4 bytes back
    lanes(*a)[TILE_SLOTS] = (lanes(*)[TILE_SLOTS])(room + 1);
    lanes g[8];
    const __m256i flip = _mm256_set1_epi8(pg->no_invert ? 0 : -1);  // rows to strip polarity
    for (uint32_t c0 = 0; c0 < c_end; c0 += 64) {
        uint32_t pairs = c_end - c0 < 64 ? (c_end - c0) / 16 : 4;
        for (uint32_t n0 = 0; n0 < n_end; n0 += 256) {
            // row i of each band goes in as word i ^ 56
            const uint8_t* p = picture_row(pg, flip_y ? h - 1 - n0 : n0) + c0;
            for (uint32_t i = 0; i < 64; i++, p += row_step) {
                uint32_t slot = ((i ^ 56) >> 3) + 9 * (i & 7);
                for (uint32_t k = 0; k < pairs; k++) {
                    const uint8_t* s = p + 16 * k;
                    __m256i even = _mm256_inserti128_si256(_mm256_castsi128_si256(_mm_loadu_si128((const __m128i*)s)),
                                                           _mm_loadu_si128((const __m128i*)(s + 2 * band_step)), 1);
                    __m256i odd = _mm256_inserti128_si256(
                        _mm256_castsi128_si256(_mm_loadu_si128((const __m128i*)(s + band_step))),
                        _mm_loadu_si128((const __m128i*)(s + 3 * band_step)), 1);
                    even = _mm256_xor_si256(even, flip);
                    odd = _mm256_xor_si256(odd, flip);
                    a[2 * k][slot] = (lanes)_mm256_unpacklo_epi64(even, odd);
                    a[2 * k + 1][slot] = (lanes)_mm256_unpackhi_epi64(even, odd);
                }
            }
            // words c, c + 8, ..., c + 56
            for (uint32_t q = 0; q < 2 * pairs; q++)
                for (uint32_t c = 0; c < 8; c++) {
                    const uint8_t* m = (const uint8_t*)&a[q][9 * c];
                    for (uint32_t t = 0; t < 4; t++) {
                        __m256i lo = _mm256_load_si256((const __m256i*)(m + 32 * t));
                        __m256i hi = _mm256_load_si256((const __m256i*)(m + 32 * (t + 4)));
                        __m256i hi_down = _mm256_loadu_si256((const __m256i*)(m + 32 * (t + 4) + 4));
                        __m256i lo_up = _mm256_loadu_si256((const __m256i*)(m + 32 * t - 4));
                        g[t] = (lanes)_mm256_blend_epi32(lo, hi_down, 0x55);
                        g[t + 4] = (lanes)_mm256_blend_epi32(hi, lo_up, 0xAA);
                    }
                    swap_halves(&g[0], &g[2], 16);
                    swap_halves(&g[1], &g[3], 16);
                    swap_halves(&g[4], &g[6], 16);
                    swap_halves(&g[5], &g[7], 16);
                    swap_halves(&g[0], &g[1], 8);
                    swap_halves(&g[2], &g[3], 8);
                    swap_halves(&g[4], &g[5], 8);
                    swap_halves(&g[6], &g[7], 8);
                    for (uint32_t t = 0; t < 8; t++) a[q][t + 9 * c] = g[t];
                }
            // words 8b to 8b + 7: pixels 8 (b ^ 7) to 8 (b ^ 7) + 7 of the column
            uint32_t j0 = n0 / 8;
            for (uint32_t q = 0; q < 2 * pairs; q++)
                for (uint32_t b = 0; b < 8; b++) {
                    uint32_t x = 8 * c0 + 64 * q + 8 * (b ^ 7);
                    if (x >= w) continue;
                    for (uint32_t t = 0; t < 8; t++) g[t] = a[q][b + 9 * t];
                    swap_eight(g, 1, 0x0F0F0F0F0F0F0F0Full, 0x3333333333333333ull, 0x5555555555555555ull);
                    uint32_t cols = w - x < 8 ? w - x : 8;
                    uint8_t* d = strip + (uintptr_t)(flip_x ? w - 1 - x : x) * r + j0;
                    for (uint32_t t = 0; t < cols; t++, d += col_step) _mm256_storeu_si256((__m256i*)d, (__m256i)g[t]);
                }
        }
    }
}

// Whole tiles where the page has them, the rest by blocks: the strip pixels past the last
// whole tile in every column, and the columns past the last tile in the others.
TRANSPOSE_TARGET static void transpose_wide(const page_rec* pg, uint8_t* strip, uint32_t code)
{
    uint32_t w = pg->width, h = pg->height;
    uint32_t c_end = ((w + 7) / 8 + 15) / 16 * 16;
    if (c_end > pg->bmp_stride / 16 * 16) c_end = pg->bmp_stride / 16 * 16;
    uint32_t n_end = h / 256 * 256;
    if (!n_end) c_end = 0;
    uint32_t x_end = 8 * c_end < w ? 8 * c_end : w;
    transpose_tiles(pg, strip, code, c_end, n_end);
    transpose_blocks(pg, strip, code, 0, w, n_end, h);
    transpose_blocks(pg, strip, code, x_end, w, 0, n_end);
}

void transpose_page(const page_rec* pg, uint8_t* strip, uint32_t code, int form)
{
    if (form == FORM_AVX2)
        transpose_wide(pg, strip, code);
    else if (form == FORM_SSE2)
        transpose_sse2(pg, strip, code);
    else
        transpose_narrow(pg, strip, code);
}

// Codes 1 and 4: each strip row is its picture row's first r bytes in strip polarity, 32
// bytes a step, the last step of a row overlapping the one before it.
__attribute__((target("avx2"))) static void copy_rows_avx2(const page_rec* pg, uint8_t* strip, uint32_t code,
                                                           __m256i flip)
{
    uint32_t h = pg->height, r = pg->strip_row_bytes;
    for (uint32_t k = 0; k < h; k++) {
        const uint8_t* src = picture_row(pg, code == 1 ? k : h - 1 - k);
        uint8_t* dst = strip + k * r;
        for (uint32_t j = 0;; j += 32) {
            if (j + 32 > r) j = r - 32;
            __m256i v = _mm256_xor_si256(_mm256_loadu_si256((const __m256i*)(src + j)), flip);
            _mm256_storeu_si256((__m256i*)(dst + j), v);
            if (j + 32 == r) break;
        }
    }
}

// Codes 2 and 3: strip row k is its picture row read from the right (mirror_row_avx2).
__attribute__((target("avx2"))) static void mirror_rows_avx2(const page_rec* pg, uint8_t* strip, uint32_t code,
                                                             __m256i flip)
{
    uint32_t w = pg->width, h = pg->height, r = pg->strip_row_bytes;
    uint32_t down = (8 - w % 8) % 8;
    for (uint32_t k = 0; k < h; k++)
        mirror_row_avx2(picture_row(pg, code == 2 ? k : h - 1 - k), strip + k * r, r, down, flip);
}

__attribute__((target("avx2"))) static void rows_avx2(const page_rec* pg, uint8_t* strip, uint32_t code)
{
    __m256i flip = _mm256_set1_epi8(pg->no_invert ? 0 : -1);
    if (code == 1 || code == 4)
        copy_rows_avx2(pg, strip, code, flip);
    else
        mirror_rows_avx2(pg, strip, code, flip);
}

int rows_by_form(const page_rec* pg, uint8_t* strip, uint32_t code, int form)
{
    if (form == FORM_AVX2 && pg->strip_row_bytes >= 32) {
        rows_avx2(pg, strip, code);
        return 1;
    }
    if (form >= FORM_SSE2 && pg->strip_row_bytes >= 16) {
        rows_sse2(pg, strip, code);
        return 1;
    }
    return 0;
}
