// The 8 x 8 bit transpose that the decoder's pictures and the library's pixels of codes 5 to
// 8 share.
#pragma once
#include <stdint.h>

// Byte i (the most significant first) is row i, bit 0x80 column 0; afterwards byte j holds
// column j (transpose8 of Hacker's Delight).
static inline uint64_t transpose8(uint64_t x)
{
    uint64_t t;
    t = (x ^ (x >> 7)) & 0x00AA00AA00AA00AAull;
    x = x ^ t ^ (t << 7);
    t = (x ^ (x >> 14)) & 0x0000CCCC0000CCCCull;
    x = x ^ t ^ (t << 14);
    t = (x ^ (x >> 28)) & 0x00000000F0F0F0F0ull;
    return x ^ t ^ (t << 28);
}
