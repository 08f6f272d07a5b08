// Hash-chain longest-match search, equal in every choice to the exhaustive search.
#include "encode/deflate_search.h"

#include "encode/encoder.h"

static uint32_t hash3(const uint8_t* p)
{
    uint32_t v = (uint32_t)p[0] << 16 | (uint32_t)p[1] << 8 | p[2];
    return (v * 2654435761u) >> (32 - MF_HASH_BITS);
}

static uint32_t match_limit(uint32_t size, uint32_t p)
{
    uint32_t left = size - p;
    return left < (uint32_t)MATCH_MAX ? left : (uint32_t)MATCH_MAX;
}

void match_finder_init(match_finder* mf, const uint8_t* data, uint32_t size)
{
    mf->data = data;
    mf->size = size;
    for (uint32_t i = 0; i < (1u << MF_HASH_BITS); i++) mf->head[i] = -1;
}

void match_finder_insert(match_finder* mf, uint32_t p)
{
    if (p + MATCH_MIN > mf->size) return;  // too near the end to start a match
    uint32_t h = hash3(mf->data + p);
    mf->prev[p] = mf->head[h];
    mf->head[h] = (int32_t)p;
}

uint32_t match_finder_longest(const match_finder* mf, uint32_t p, uint32_t* distance)
{
    uint32_t limit = match_limit(mf->size, p);
    if (limit < MATCH_MIN) return 0;
    const uint8_t* cur = mf->data + p;
    uint32_t best = 0;
    // Nearest first, taking only a strictly longer match: the nearest of equals wins.
    // Positions whose hash differs cannot start a match of MATCH_MIN bytes or more.
    for (int32_t q = mf->head[hash3(cur)]; q >= 0 && p - (uint32_t)q <= MATCH_FAR; q = mf->prev[q]) {
        // Longer than best needs byte `best` to agree too (best < limit here): most
        // candidates are ruled out by that one byte.
        if (mf->data[q + best] != cur[best]) continue;
        uint32_t len = match_len(mf->data + q, cur, limit);
        if (len > best) {
            best = len;
            *distance = p - (uint32_t)q;
            if (best == limit) break;  // nothing farther can be longer
        }
    }
    return best >= MATCH_MIN ? best : 0;
}

uint32_t longest_match_exhaustive(const uint8_t* data, uint32_t size, uint32_t p, uint32_t* distance)
{
    uint32_t limit = match_limit(size, p);
    uint32_t best = 0;
    for (uint32_t d = 1; d <= p && d <= MATCH_FAR; d++) {
        uint32_t len = match_len(data + p - d, data + p, limit);
        if (len > best) {
            best = len;
            *distance = d;
        }
    }
    return best >= MATCH_MIN ? best : 0;
}
