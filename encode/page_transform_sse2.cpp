// The page transform in 16-byte SSE2 vectors, for processors without AVX2: codes 5 to 8 by
// the two-lane transpose in xmm registers, codes 1 to 4 a strip row 16 bytes a step.
#include <emmintrin.h>

#include "common/mirror_row_x86.h"
#include "encode/page_transform_x86.h"

#define TRANSPOSE_TARGET __attribute__((target("sse2")))
#define TRANSPOSE_LANES 2
#define TRANSPOSE_NAME transpose_sse2
#include "encode/page_transpose.inc"

// Codes 1 and 4: each strip row is its picture row's first r bytes in strip polarity, 16
// bytes a step, the last step of a row overlapping the one before it.
TRANSPOSE_TARGET static void copy_rows(const page_rec* pg, uint8_t* strip, uint32_t code, __m128i flip)
{
    uint32_t h = pg->height, r = pg->strip_row_bytes;
    for (uint32_t k = 0; k < h; k++) {
        const uint8_t* src = picture_row(pg, code == 1 ? k : h - 1 - k);
        uint8_t* dst = strip + k * r;
        for (uint32_t j = 0;; j += 16) {
            if (j + 16 > r) j = r - 16;
            __m128i v = _mm_xor_si128(_mm_loadu_si128((const __m128i*)(src + j)), flip);
            _mm_storeu_si128((__m128i*)(dst + j), v);
            if (j + 16 == r) break;
        }
    }
}

// Codes 2 and 3: strip row k is its picture row read from the right (mirror_row_sse2).
TRANSPOSE_TARGET static void mirror_rows(const page_rec* pg, uint8_t* strip, uint32_t code, __m128i flip)
{
    uint32_t w = pg->width, h = pg->height, r = pg->strip_row_bytes;
    uint32_t down = (8 - w % 8) % 8;
    for (uint32_t k = 0; k < h; k++) mirror_row_sse2(picture_row(pg, code == 2 ? k : h - 1 - k), strip + k * r, r, down, flip);
}

TRANSPOSE_TARGET void rows_sse2(const page_rec* pg, uint8_t* strip, uint32_t code)
{
    __m128i flip = _mm_set1_epi8(pg->no_invert ? 0 : -1);
    if (code == 1 || code == 4)
        copy_rows(pg, strip, code, flip);
    else
        mirror_rows(pg, strip, code, flip);
}
