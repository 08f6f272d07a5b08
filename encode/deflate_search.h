// The longest-match search of the deflate encoder: hash chains that give the same
// match as an exhaustive search over every earlier position.
#pragma once
#include <stdint.h>

enum {
    MATCH_MIN = 3,
    MATCH_MAX = 258,         // longest length DEFLATE can code
    MATCH_FAR = 32768,       // farthest distance DEFLATE can code
    MF_HASH_BITS = 15,
    MF_MAX_REGION = 8 + 102 * 256,  // the largest header region
};

struct match_finder {
    const uint8_t* data;
    uint32_t size;
    int32_t head[1u << MF_HASH_BITS];  // latest position of each 3-byte hash, -1 for none
    int32_t prev[MF_MAX_REGION];       // the position before it with the same hash
};

// size must not exceed MF_MAX_REGION.
void match_finder_init(match_finder* mf, const uint8_t* data, uint32_t size);
// Positions are inserted in order; every position before p must be in when p is searched.
void match_finder_insert(match_finder* mf, uint32_t p);
// Longest match for position p over all earlier positions, the nearest among equals;
// at most MATCH_MAX long and MATCH_FAR back. Returns its length (0 when below MATCH_MIN).
uint32_t match_finder_longest(const match_finder* mf, uint32_t p, uint32_t* distance);
// The same answer by trying every distance: the reference the hash chains must equal.
uint32_t longest_match_exhaustive(const uint8_t* data, uint32_t size, uint32_t p, uint32_t* distance);
