// Little-endian words of a page's rows and strips, at any byte, whole or in part.
#pragma once
#include <stdint.h>
#include <string.h>

// Eight bytes as one little-endian number, and back; rows and strip rows start at any byte.
static inline uint64_t load_le64(const uint8_t* p)
{
    uint64_t v;
    memcpy(&v, p, 8);
#if __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
    v = __builtin_bswap64(v);
#endif
    return v;
}

static inline void store_le64(uint8_t* p, uint64_t v)
{
#if __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
    v = __builtin_bswap64(v);
#endif
    memcpy(p, &v, 8);
}

// The first n bytes only, n below 8, for the edges of a page; missing bytes read as 0.
static inline uint64_t load_le64_part(const uint8_t* p, uint32_t n)
{
    uint64_t v = 0;
    for (uint32_t i = 0; i < n; i++) v |= (uint64_t)p[i] << (8 * i);
    return v;
}

static inline void store_le64_part(uint8_t* p, uint64_t v, uint32_t n)
{
    for (uint32_t i = 0; i < n; i++) p[i] = (uint8_t)(v >> (8 * i));
}

