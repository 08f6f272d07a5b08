// Little-endian field access for the binary records of bitmaps, TIFF and ZIP.
#pragma once
#include <stdint.h>

// Moves integers to and from bytes by shifts, lowest byte first, so host byte order and alignment
// don't matter.
static inline void put_le16(uint8_t* at, uint32_t v)
{
    at[0] = (uint8_t)v;
    // Bits above 15 are dropped: 0x12345 stores 45 23.
    at[1] = (uint8_t)(v >> 8);
}

static inline void put_le32(uint8_t* at, uint32_t v)
{
    at[0] = (uint8_t)v;
    at[1] = (uint8_t)(v >> 8);
    at[2] = (uint8_t)(v >> 16);
    at[3] = (uint8_t)(v >> 24);
}

static inline uint32_t get_le16(const uint8_t* at)
{
    return (uint32_t)at[0] | (uint32_t)at[1] << 8;
}

static inline uint32_t get_le24(const uint8_t* at)
{
    // Reads three bytes only; at[3] may belong to another field.
    return (uint32_t)at[0] | (uint32_t)at[1] << 8 | (uint32_t)at[2] << 16;
}

static inline uint32_t get_le32(const uint8_t* at)
{
    // Widened before shifting: as int, 0x80 << 24 would reach the sign bit.
    return (uint32_t)at[0] | (uint32_t)at[1] << 8 | (uint32_t)at[2] << 16 | (uint32_t)at[3] << 24;
}
