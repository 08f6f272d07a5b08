// Codes 5 to 8 with four lanes of AVX2, and codes 1 to 4 32 bytes a step, where the
// processor runs it; else the portable forms.
#include <immintrin.h>

#include "encode/encoder.h"

#define TRANSPOSE_TARGET __attribute__((target("avx2")))
#define TRANSPOSE_LANES 4
#define TRANSPOSE_NAME transpose_wide
#include "encode/page_transpose.inc"

void transpose_page(const page_rec* pg, uint8_t* strip, uint32_t code, int widest)
{
    if (widest && __builtin_cpu_supports("avx2"))
        transpose_wide(pg, strip, code);
    else
        transpose_narrow(pg, strip, code);
}

// Each byte's bits reversed as two nibbles looked up, the low one into the high half.
__attribute__((target("avx2"))) static inline __m256i reverse_in_bytes(__m256i v)
{
    const __m256i rev_low = _mm256_setr_epi8(0x00, 0x08, 0x04, 0x0C, 0x02, 0x0A, 0x06, 0x0E, 0x01, 0x09, 0x05, 0x0D,
                                             0x03, 0x0B, 0x07, 0x0F, 0x00, 0x08, 0x04, 0x0C, 0x02, 0x0A, 0x06, 0x0E,
                                             0x01, 0x09, 0x05, 0x0D, 0x03, 0x0B, 0x07, 0x0F);
    const __m256i rev_high = _mm256_slli_epi16(rev_low, 4);  // no bit crosses a byte: all below 16
    const __m256i nibble = _mm256_set1_epi8(0x0F);
    __m256i lo = _mm256_and_si256(v, nibble);
    __m256i hi = _mm256_and_si256(_mm256_srli_epi16(v, 4), nibble);
    return _mm256_or_si256(_mm256_shuffle_epi8(rev_high, lo), _mm256_shuffle_epi8(rev_low, hi));
}

__attribute__((target("avx2"))) static uint32_t reverse_bits_avx2(uint8_t* p, uint32_t n, uint64_t flip)
{
    const __m256i f = _mm256_set1_epi8((char)(flip & 0xFF));
    uint32_t i = 0;
    for (; i + 32 <= n; i += 32) {
        __m256i v = _mm256_xor_si256(_mm256_loadu_si256((const __m256i*)(p + i)), f);
        _mm256_storeu_si256((__m256i*)(p + i), reverse_in_bytes(v));
    }
    return i;
}

uint32_t reverse_bits_widest(uint8_t* p, uint32_t n, uint64_t flip)
{
    return __builtin_cpu_supports("avx2") ? reverse_bits_avx2(p, n, flip) : 0;
}

// Codes 1 and 4: each strip row is its picture row's first r bytes in strip polarity, 32
// bytes a step, the last step of a row overlapping the one before it.
__attribute__((target("avx2"))) static void copy_rows_avx2(const page_rec* pg, uint8_t* strip, uint32_t code,
                                                           __m256i flip)
{
    uint32_t h = pg->height, r = pg->strip_row_bytes;
    for (uint32_t k = 0; k < h; k++) {
        uint32_t y = code == 1 ? k : h - 1 - k;
        const uint8_t* src = enc.work_buf + (pg->top_down ? y : h - 1 - y) * pg->bmp_stride;
        uint8_t* dst = strip + k * r;
        for (uint32_t j = 0;; j += 32) {
            if (j + 32 > r) j = r - 32;
            __m256i v = _mm256_xor_si256(_mm256_loadu_si256((const __m256i*)(src + j)), flip);
            _mm256_storeu_si256((__m256i*)(dst + j), v);
            if (j + 32 == r) break;
        }
    }
}

// Codes 2 and 3: strip row k is its picture row read from the right, so strip byte j is
// made of U(j) and U(j + 1), U(i) being source byte r - 1 - i with its bits reversed (0
// past the row), as mirror_row has it. Read as little-endian words, the 32 source bytes
// that end at byte r - 1 - j give strip bytes j to j + 23: every byte's bits reversed, the
// upper three 64-bit words shifted up by `down` with the top bits of the word below each
// coming in, then all 32 bytes in reverse order; the last 8 bytes stored are the next
// step's to put right. The last step of a row reads its first 32 bytes and gives 32 strip
// bytes, its lowest word taking in the bits past the row's start: 0, the tail bits.
__attribute__((target("avx2"))) static void mirror_rows_avx2(const page_rec* pg, uint8_t* strip, uint32_t code,
                                                             __m256i flip)
{
    uint32_t w = pg->width, h = pg->height, r = pg->strip_row_bytes;
    uint32_t down = (8 - w % 8) % 8;
    const __m128i up_by = _mm_cvtsi32_si128((int)down), in_by = _mm_cvtsi32_si128((int)(64 - down));
    const __m256i byte_order = _mm256_setr_epi8(7, 6, 5, 4, 3, 2, 1, 0, 15, 14, 13, 12, 11, 10, 9, 8, 7, 6, 5, 4, 3,
                                                2, 1, 0, 15, 14, 13, 12, 11, 10, 9, 8);
    for (uint32_t k = 0; k < h; k++) {
        uint32_t y = code == 2 ? k : h - 1 - k;
        const uint8_t* src = enc.work_buf + (pg->top_down ? y : h - 1 - y) * pg->bmp_stride;
        uint8_t* dst = strip + k * r;
        for (uint32_t j = 0;; j += 24) {
            int last = j >= r - 32;
            if (last) j = r - 32;
            __m256i v = reverse_in_bytes(_mm256_xor_si256(_mm256_loadu_si256((const __m256i*)(src + r - 32 - j)), flip));
            __m256i under = _mm256_permute4x64_epi64(v, 0x90);  // word i - 1 in word i
            if (last) under = _mm256_blend_epi32(under, _mm256_setzero_si256(), 0x03);
            __m256i u = _mm256_or_si256(_mm256_sll_epi64(v, up_by), _mm256_srl_epi64(under, in_by));
            u = _mm256_permute4x64_epi64(_mm256_shuffle_epi8(u, byte_order), 0x1B);
            _mm256_storeu_si256((__m256i*)(dst + j), u);
            if (last) break;
        }
    }
}

__attribute__((target("avx2"))) static void rows_avx2(const page_rec* pg, uint8_t* strip, uint32_t code)
{
    __m256i flip = _mm256_set1_epi8(pg->no_invert ? 0 : -1);
    if (code == 1 || code == 4)
        copy_rows_avx2(pg, strip, code, flip);
    else
        mirror_rows_avx2(pg, strip, code, flip);
}

int rows_widest(const page_rec* pg, uint8_t* strip, uint32_t code)
{
    if (pg->strip_row_bytes < 32 || !__builtin_cpu_supports("avx2")) return 0;
    rows_avx2(pg, strip, code);
    return 1;
}
