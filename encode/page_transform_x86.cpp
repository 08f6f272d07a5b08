// Codes 5 to 8 with four lanes of AVX2, and the bit reversal of codes 2 and 3 32 bytes at a
// time, where the processor runs it; else the portable forms.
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
__attribute__((target("avx2"))) static uint32_t reverse_bits_avx2(uint8_t* p, uint32_t n, uint64_t flip)
{
    const __m256i rev_low = _mm256_setr_epi8(0x00, 0x08, 0x04, 0x0C, 0x02, 0x0A, 0x06, 0x0E, 0x01, 0x09, 0x05, 0x0D,
                                             0x03, 0x0B, 0x07, 0x0F, 0x00, 0x08, 0x04, 0x0C, 0x02, 0x0A, 0x06, 0x0E,
                                             0x01, 0x09, 0x05, 0x0D, 0x03, 0x0B, 0x07, 0x0F);
    const __m256i rev_high = _mm256_slli_epi16(rev_low, 4);  // no bit crosses a byte: all below 16
    const __m256i nibble = _mm256_set1_epi8(0x0F);
    const __m256i f = _mm256_set1_epi8((char)(flip & 0xFF));
    uint32_t i = 0;
    for (; i + 32 <= n; i += 32) {
        __m256i v = _mm256_xor_si256(_mm256_loadu_si256((const __m256i*)(p + i)), f);
        __m256i lo = _mm256_and_si256(v, nibble);
        __m256i hi = _mm256_and_si256(_mm256_srli_epi16(v, 4), nibble);
        v = _mm256_or_si256(_mm256_shuffle_epi8(rev_high, lo), _mm256_shuffle_epi8(rev_low, hi));
        _mm256_storeu_si256((__m256i*)(p + i), v);
    }
    return i;
}

uint32_t reverse_bits_widest(uint8_t* p, uint32_t n, uint64_t flip)
{
    return __builtin_cpu_supports("avx2") ? reverse_bits_avx2(p, n, flip) : 0;
}
