// The SSE2 form of the pixel unpacking: 16 strip bytes at a time spread to 128 pixels along
// a row, and tiles of 16 strip rows by 16 bytes turned into picture rows through a byte
// transpose, one bit of every byte at a time; what no whole vector covers is left to the
// portable parts.
#include <emmintrin.h>

#include "common/mirror_row_x86.h"
#include "kelvane/page_pixels.h"

namespace {

struct ink_vectors {
    __m128i diff;
    __m128i white;
};

// 16 bytes, each 0 or a copy of the byte, made pixels: set where `bits` are.
__attribute__((target("sse2"))) inline void put16(uint8_t* at, __m128i d, __m128i bits, const ink_vectors& k)
{
    __m128i on = _mm_cmpeq_epi8(_mm_and_si128(d, bits), bits);
    _mm_storeu_si128((__m128i*)at, _mm_xor_si128(_mm_and_si128(on, k.diff), k.white));
}

// The 16 bytes of x, in order, each made 8 pixels: 128 bytes at `at`.
__attribute__((target("sse2"))) inline void put128(uint8_t* at, __m128i x, __m128i bits, const ink_vectors& k)
{
    __m128i a = _mm_unpacklo_epi8(x, x), b = _mm_unpackhi_epi8(x, x);
    __m128i quads[4] = {_mm_unpacklo_epi16(a, a), _mm_unpackhi_epi16(a, a), _mm_unpacklo_epi16(b, b),
                        _mm_unpackhi_epi16(b, b)};
    for (int i = 0; i < 4; i++) {
        put16(at + 32 * i, _mm_unpacklo_epi32(quads[i], quads[i]), bits, k);
        put16(at + 32 * i + 16, _mm_unpackhi_epi32(quads[i], quads[i]), bits, k);
    }
}

// Rows of 16 x 16 bytes transposed: byte r of vector q becomes byte q of vector r. Four
// rounds of interleaving rows i and i + 8.
__attribute__((target("sse2"))) inline void transpose16(__m128i* v)
{
    for (int round = 0; round < 4; round++) {
        __m128i t[16];
        for (int i = 0; i < 8; i++) {
            t[2 * i] = _mm_unpacklo_epi8(v[i], v[i + 8]);
            t[2 * i + 1] = _mm_unpackhi_epi8(v[i], v[i + 8]);
        }
        for (int i = 0; i < 16; i++) v[i] = t[i];
    }
}

__attribute__((target("sse2"))) void rows_sse2(const pixel_page& p, const pixel_ink& k, const ink_vectors& kv)
{
    const __m128i top_first = _mm_set_epi8(1, 2, 4, 8, 16, 32, 64, -128, 1, 2, 4, 8, 16, 32, 64, -128);
    const __m128i low_first = _mm_set_epi8(-128, 64, 32, 16, 8, 4, 2, 1, -128, 64, 32, 16, 8, 4, 2, 1);
    uint32_t w = p.w, groups = w / 8 / 16;
    bool flip = p.orient == 3 || p.orient == 4, mirror = p.orient == 2 || p.orient == 3;
    for (uint32_t y = 0; y < p.h; y++) {
        const uint8_t* src = p.strip + (uint64_t)(flip ? p.h - 1 - y : y) * p.row_bytes;
        uint8_t* dst = p.out + (uint64_t)y * w;
        for (uint32_t g = 0; g < groups; g++) {
            __m128i x = _mm_loadu_si128((const __m128i*)(src + 16 * g));
            if (mirror)  // bytes j to j + 15 land right to left, ending at w - 8 j
                put128(dst + w - 128 * (g + 1), reverse_bytes_sse2(x), low_first, kv);
            else
                put128(dst + 128 * g, x, top_first, kv);
        }
        uint32_t j = 16 * groups;
        for (; j + 2 <= w / 8; j += 2) {  // two bytes at a time up to the last whole byte
            __m128i x = _mm_cvtsi32_si128(mirror ? src[j + 1] | src[j] << 8 : src[j] | src[j + 1] << 8);
            x = _mm_unpacklo_epi8(x, x);
            x = _mm_unpacklo_epi16(x, x);
            x = _mm_unpacklo_epi32(x, x);
            if (mirror)
                put16(dst + w - 16 - 8 * j, x, low_first, kv);
            else
                put16(dst + 8 * j, x, top_first, kv);
        }
        pixel_row_portable(p, k, y, j);
    }
}

// A tile: strip rows s to s + 15, bytes j to j + 15. After the transpose, byte r of vector q
// is byte j + q of strip row s + r, so bit 7 - m of its bytes is picture row 8 (j + q) + m
// over the 16 columns of those rows: in their order, or reversed for mirrored codes.
__attribute__((target("sse2"))) void columns_sse2(const pixel_page& p, const pixel_ink& k, const ink_vectors& kv)
{
    uint32_t w = p.w, h = p.h, row_bytes = p.row_bytes;
    bool flip = p.orient == 7 || p.orient == 8, mirror = p.orient == 6 || p.orient == 7;
    uint32_t tiles_s = w / 16, tiles_j = row_bytes / 16;
    __m128i bit[8];
    for (uint32_t m = 0; m < 8; m++) bit[m] = _mm_set1_epi8((char)(0x80 >> m));
    for (uint32_t tj = 0; tj < tiles_j; tj++)
        for (uint32_t ts = 0; ts < tiles_s; ts++) {
            __m128i v[16];
            const uint8_t* src = p.strip + (uint64_t)16 * ts * row_bytes + 16 * tj;
            for (uint32_t r = 0; r < 16; r++) v[r] = _mm_loadu_si128((const __m128i*)(src + (uint64_t)r * row_bytes));
            transpose16(v);
            uint32_t x = mirror ? w - 16 * (ts + 1) : 16 * ts;
            for (uint32_t q = 0; q < 16; q++) {
                __m128i bytes = mirror ? reverse_bytes_sse2(v[q]) : v[q];
                for (uint32_t m = 0; m < 8; m++) {
                    uint32_t t = 8 * (16 * tj + q) + m;
                    if (t >= h) break;
                    put16(p.out + (uint64_t)(flip ? h - 1 - t : t) * w + x, bytes, bit[m], kv);
                }
            }
        }
    // Outside whole tiles: the last strip rows across every byte, the last bytes of the rest.
    pixel_columns_portable(p, k, 16 * tiles_s, w, 0, row_bytes);
    pixel_columns_portable(p, k, 0, 16 * tiles_s, 16 * tiles_j, row_bytes);
}

}  // namespace

__attribute__((target("sse2"))) void unpack_pixels_sse2(const pixel_page& p, const pixel_ink& k)
{
    ink_vectors kv = {_mm_set1_epi8((char)(uint8_t)k.diff), _mm_set1_epi8((char)k.white)};
    if (p.orient <= 4)
        rows_sse2(p, k, kv);
    else
        columns_sse2(p, k, kv);
}
