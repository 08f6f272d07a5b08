// The page transform in 16-byte SSE2 vectors, for processors without AVX2: codes 5 to 8 by
// the two-lane transpose in xmm registers, codes 1 to 4 a strip row 16 bytes a step.
#include <emmintrin.h>

#include "encode/page_transform_x86.h"

#define TRANSPOSE_TARGET __attribute__((target("sse2")))
#define TRANSPOSE_LANES 2
#define TRANSPOSE_NAME transpose_sse2
#include "encode/page_transpose.inc"

// Each byte's bits in reverse order: neighbours, pairs and halves exchanged by shifts within
// 16-bit lanes, the masks keeping every bit inside its byte.
TRANSPOSE_TARGET static inline __m128i reverse_in_bytes(__m128i v)
{
    const __m128i m1 = _mm_set1_epi8(0x55), m2 = _mm_set1_epi8(0x33), m4 = _mm_set1_epi8(0x0F);
    v = _mm_or_si128(_mm_and_si128(_mm_srli_epi16(v, 1), m1), _mm_slli_epi16(_mm_and_si128(v, m1), 1));
    v = _mm_or_si128(_mm_and_si128(_mm_srli_epi16(v, 2), m2), _mm_slli_epi16(_mm_and_si128(v, m2), 2));
    return _mm_or_si128(_mm_and_si128(_mm_srli_epi16(v, 4), m4), _mm_slli_epi16(_mm_and_si128(v, m4), 4));
}

// The 16 bytes in reverse order: the four 32-bit words, then the halves of each, then the
// bytes of each half.
TRANSPOSE_TARGET static inline __m128i reverse_bytes(__m128i v)
{
    v = _mm_shuffle_epi32(v, 0x1B);
    v = _mm_shufflehi_epi16(_mm_shufflelo_epi16(v, 0xB1), 0xB1);
    return _mm_or_si128(_mm_slli_epi16(v, 8), _mm_srli_epi16(v, 8));
}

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

// Codes 2 and 3, as mirror_row has them: strip byte j is made of U(j) and U(j + 1), U(i)
// being source byte r - 1 - i with its bits reversed (0 past the row). The 16 source bytes
// that end at byte r - 1 - j, read as two little-endian words, each shifted up by `down` with
// the top bits of the 8 bytes below it coming in, then all 16 bytes in reverse order, are
// strip bytes j to j + 15. The steps go down the row 16 bytes at a time, each load's bits
// reversed once: the 8 bytes below a step are the high half of the next step's. The last
// step of a row reads its first 16 bytes; below them lie the bits past the row's start: 0,
// the tail bits.
TRANSPOSE_TARGET static void mirror_rows(const page_rec* pg, uint8_t* strip, uint32_t code, __m128i flip)
{
    uint32_t w = pg->width, h = pg->height, r = pg->strip_row_bytes;
    uint32_t down = (8 - w % 8) % 8;
    const __m128i up_by = _mm_cvtsi32_si128((int)down), in_by = _mm_cvtsi32_si128((int)(64 - down));
    for (uint32_t k = 0; k < h; k++) {
        const uint8_t* src = picture_row(pg, code == 2 ? k : h - 1 - k);
        uint8_t* dst = strip + k * r;
        __m128i v = reverse_in_bytes(_mm_xor_si128(_mm_loadu_si128((const __m128i*)(src + r - 16)), flip));
        for (uint32_t j = 0;; j += 16) {
            int last = j + 16 >= r;
            if (last) {
                j = r - 16;
                v = reverse_in_bytes(_mm_xor_si128(_mm_loadu_si128((const __m128i*)src), flip));
            }
            uint32_t below = r - 16 - j;  // bytes of the row below this step's 16
            __m128i next = v, under;
            if (below >= 16) {
                next = reverse_in_bytes(_mm_xor_si128(_mm_loadu_si128((const __m128i*)(src + below - 16)), flip));
                under = _mm_castpd_si128(_mm_shuffle_pd(_mm_castsi128_pd(next), _mm_castsi128_pd(v), 1));
            } else if (below >= 8) {
                under = reverse_in_bytes(_mm_xor_si128(_mm_loadu_si128((const __m128i*)(src + below - 8)), flip));
            } else {
                // the low word moved up: the high word comes out right, the low one is the
                // last step's to write again (or, in the last step, gets 0 from below the row)
                under = _mm_slli_si128(v, 8);
            }
            __m128i u = _mm_or_si128(_mm_sll_epi64(v, up_by), _mm_srl_epi64(under, in_by));
            _mm_storeu_si128((__m128i*)(dst + j), reverse_bytes(u));
            if (last) break;
            v = next;
        }
    }
}

TRANSPOSE_TARGET void rows_sse2(const page_rec* pg, uint8_t* strip, uint32_t code)
{
    __m128i flip = _mm_set1_epi8(pg->no_invert ? 0 : -1);
    if (code == 1 || code == 4)
        copy_rows(pg, strip, code, flip);
    else
        mirror_rows(pg, strip, code, flip);
}
