// The one DEFLATE block the page library inflates: the fixed-Huffman block that holds
// an archive's TIFF header region, followed by the header bits of a stored block.
#pragma once
#include <stdint.h>

// Inflates the block at the start of src (src_len bytes) into exactly out_len bytes of out.
// Accepted only when the block is a non-final block with the fixed codes (RFC 1951, 3.2.6),
// yields exactly out_len bytes up to its end-of-block code, and is followed by the three
// zero bits of a stored block's header and zero padding that end exactly at src_len.
// Returns 0, or 1 for anything else; never reads or writes outside the two buffers.
// src_len must stay below 2^29 (its bits are counted in 32 bits).
int inflate_fixed_fail(const uint8_t* src, uint32_t src_len, uint8_t* out, uint32_t out_len);
