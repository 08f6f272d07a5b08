// CRC-32 by carry-less multiplication, on x86 processors that have PCLMULQDQ: the image
// is folded 64 bytes at a time down to 16 bytes, whose CRC the table gives.
#include "encode/encoder.h"

#if defined(__x86_64__) || defined(__i386__)
#include <emmintrin.h>
#include <wmmintrin.h>

// x^e modulo the polynomial 0x104C11DB7, bit-reflected, times x: the multiplier that moves
// 64 bits of the reflected remainder e - 32 bits further along the data.
static constexpr uint64_t fold_constant(uint32_t e)
{
    uint32_t r = 1;
    for (uint32_t i = 0; i < e; i++) r = (r & 0x80000000u) ? (r << 1) ^ 0x04C11DB7u : r << 1;
    uint32_t v = 0;
    for (uint32_t b = 0; b < 32; b++)
        if (r >> b & 1) v |= 1u << (31 - b);
    return (uint64_t)v << 1;
}

int crc32_fold_ready(void)
{
    return __builtin_cpu_supports("pclmul") && __builtin_cpu_supports("sse2");
}

// 128 bits x, T bits before `next`, carried onto it: the low half (the earlier 64 bits of
// data) times x^(T + 32), the high half times x^(T - 32), with k = {x^(T + 32), x^(T - 32)}.
__attribute__((target("pclmul,sse2"))) static inline __m128i fold_onto(__m128i x, __m128i k, __m128i next)
{
    return _mm_xor_si128(_mm_xor_si128(_mm_clmulepi64_si128(x, k, 0x00), _mm_clmulepi64_si128(x, k, 0x11)), next);
}

__attribute__((target("pclmul,sse2"))) void crc32_fold(uint32_t reg, const uint8_t* p, uint32_t n, uint8_t* rest)
{
    const __m128i k512 = _mm_set_epi64x((long long)fold_constant(512 - 32), (long long)fold_constant(512 + 32));
    const __m128i k128 = _mm_set_epi64x((long long)fold_constant(128 - 32), (long long)fold_constant(128 + 32));
    const __m128i* q = (const __m128i*)p;
    // four lanes 16 bytes apart, each folded 512 bits on; the register enters with the
    // first four bytes, as in the byte-at-a-time form
    __m128i x0 = _mm_xor_si128(_mm_loadu_si128(q), _mm_cvtsi32_si128((int)reg));
    __m128i x1 = _mm_loadu_si128(q + 1), x2 = _mm_loadu_si128(q + 2), x3 = _mm_loadu_si128(q + 3);
    for (q += 4, n -= 64; n >= 64; q += 4, n -= 64) {
        x0 = fold_onto(x0, k512, _mm_loadu_si128(q));
        x1 = fold_onto(x1, k512, _mm_loadu_si128(q + 1));
        x2 = fold_onto(x2, k512, _mm_loadu_si128(q + 2));
        x3 = fold_onto(x3, k512, _mm_loadu_si128(q + 3));
    }
    __m128i x = fold_onto(fold_onto(fold_onto(x0, k128, x1), k128, x2), k128, x3);
    for (; n >= 16; q++, n -= 16) x = fold_onto(x, k128, _mm_loadu_si128(q));
    _mm_storeu_si128((__m128i*)rest, x);
}

#else

int crc32_fold_ready(void)
{
    return 0;
}

void crc32_fold(uint32_t, const uint8_t*, uint32_t, uint8_t*)
{
}

#endif
