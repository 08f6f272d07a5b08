// A 1-bit row read from the right, in SSE2 and AVX2: the encoder's codes 2 and 3 and the
// decoder's pictures of them. Each function carries its instruction set, so that a program
// built for the baseline calls it only where the processor has it.
#pragma once
#include <immintrin.h>
#include <stdint.h>

// Each byte's bits in reverse order: neighbours, pairs and halves exchanged by shifts within
// 16-bit lanes, the masks keeping every bit inside its byte.
__attribute__((target("sse2"))) static inline __m128i reverse_in_bytes_sse2(__m128i v)
{
    const __m128i m1 = _mm_set1_epi8(0x55), m2 = _mm_set1_epi8(0x33), m4 = _mm_set1_epi8(0x0F);
    v = _mm_or_si128(_mm_and_si128(_mm_srli_epi16(v, 1), m1), _mm_slli_epi16(_mm_and_si128(v, m1), 1));
    v = _mm_or_si128(_mm_and_si128(_mm_srli_epi16(v, 2), m2), _mm_slli_epi16(_mm_and_si128(v, m2), 2));
    return _mm_or_si128(_mm_and_si128(_mm_srli_epi16(v, 4), m4), _mm_slli_epi16(_mm_and_si128(v, m4), 4));
}

// The 16 bytes in reverse order: the four 32-bit words, then the halves of each, then the
// bytes of each half.
__attribute__((target("sse2"))) static inline __m128i reverse_bytes_sse2(__m128i v)
{
    v = _mm_shuffle_epi32(v, 0x1B);
    v = _mm_shufflehi_epi16(_mm_shufflelo_epi16(v, 0xB1), 0xB1);
    return _mm_or_si128(_mm_slli_epi16(v, 8), _mm_srli_epi16(v, 8));
}

// The row of r bytes at src (r at least 16), every byte xored with flip (0 or all ones), read
// from the right into r bytes at dst: byte j is made of U(j) and U(j + 1), U(i) being source
// byte r - 1 - i with its bits reversed (0 past the row), the low 8 bits of U(j) << down |
// U(j + 1) >> (8 - down), where down is the count of the row's tail bits. The 16 source
// bytes that end at byte r - 1 - j, read as two little-endian words, each shifted up by
// `down` with the top bits of the 8 bytes below it coming in, then all 16 bytes in reverse
// order, are bytes j to j + 15. The steps go down the row 16 bytes at a time, each load's
// bits reversed once: the 8 bytes below a step are the high half of the next step's. The
// last step reads the row's first 16 bytes; below them lie the bits past the row's start:
// 0, so that the last byte's low `down` bits are 0.
__attribute__((target("sse2"))) static inline void mirror_row_sse2(const uint8_t* src, uint8_t* dst, uint32_t r,
                                                                   uint32_t down, __m128i flip)
{
    const __m128i up_by = _mm_cvtsi32_si128((int)down), in_by = _mm_cvtsi32_si128((int)(64 - down));
    __m128i v = reverse_in_bytes_sse2(_mm_xor_si128(_mm_loadu_si128((const __m128i*)(src + r - 16)), flip));
    for (uint32_t j = 0;; j += 16) {
        int last = j + 16 >= r;
        if (last) {
            j = r - 16;
            v = reverse_in_bytes_sse2(_mm_xor_si128(_mm_loadu_si128((const __m128i*)src), flip));
        }
        uint32_t below = r - 16 - j;  // bytes of the row below this step's 16
        __m128i next = v, under;
        if (below >= 16) {
            next = reverse_in_bytes_sse2(_mm_xor_si128(_mm_loadu_si128((const __m128i*)(src + below - 16)), flip));
            under = _mm_castpd_si128(_mm_shuffle_pd(_mm_castsi128_pd(next), _mm_castsi128_pd(v), 1));
        } else if (below >= 8) {
            under = reverse_in_bytes_sse2(_mm_xor_si128(_mm_loadu_si128((const __m128i*)(src + below - 8)), flip));
        } else {
            // the low word moved up: the high word comes out right, the low one is the last
            // step's to write again (or, in the last step, gets 0 from below the row)
            under = _mm_slli_si128(v, 8);
        }
        __m128i u = _mm_or_si128(_mm_sll_epi64(v, up_by), _mm_srl_epi64(under, in_by));
        _mm_storeu_si128((__m128i*)(dst + j), reverse_bytes_sse2(u));
        if (last) break;
        v = next;
    }
}

// Each byte's bits reversed as two nibbles looked up, the low one into the high half.
__attribute__((target("avx2"))) static inline __m256i reverse_in_bytes_avx2(__m256i v)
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

// mirror_row_sse2's row (r at least 32) by 32-byte loads: the 32 source bytes that end at
// byte r - 1 - j give bytes j to j + 23, every byte's bits reversed, the upper three 64-bit
// words shifted up by `down` with the top bits of the word below each coming in, then all
// 32 bytes in reverse order; the last 8 bytes stored are the next step's to put right. The
// last step reads the row's first 32 bytes and gives 32 bytes, its lowest word taking in
// the bits past the row's start: 0.
__attribute__((target("avx2"))) static inline void mirror_row_avx2(const uint8_t* src, uint8_t* dst, uint32_t r,
                                                                   uint32_t down, __m256i flip)
{
    const __m128i up_by = _mm_cvtsi32_si128((int)down), in_by = _mm_cvtsi32_si128((int)(64 - down));
    const __m256i byte_order = _mm256_setr_epi8(7, 6, 5, 4, 3, 2, 1, 0, 15, 14, 13, 12, 11, 10, 9, 8, 7, 6, 5, 4, 3,
                                                2, 1, 0, 15, 14, 13, 12, 11, 10, 9, 8);
    for (uint32_t j = 0;; j += 24) {
        int last = j >= r - 32;
        if (last) j = r - 32;
        __m256i v = reverse_in_bytes_avx2(_mm256_xor_si256(_mm256_loadu_si256((const __m256i*)(src + r - 32 - j)), flip));
        __m256i under = _mm256_permute4x64_epi64(v, 0x90);  // word i - 1 in word i
        if (last) under = _mm256_blend_epi32(under, _mm256_setzero_si256(), 0x03);
        __m256i u = _mm256_or_si256(_mm256_sll_epi64(v, up_by), _mm256_srl_epi64(under, in_by));
        u = _mm256_permute4x64_epi64(_mm256_shuffle_epi8(u, byte_order), 0x1B);
        _mm256_storeu_si256((__m256i*)(dst + j), u);
        if (last) break;
    }
}
