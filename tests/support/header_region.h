// Header regions built through the encoder's own layout code without any bitmap files,
// and a small decoder of one fixed-Huffman block that gives back its tokens.
#pragma once
#include <stdint.h>

#include <vector>

// One page as far as the header region sees it.
struct region_page {
    uint32_t width;
    uint32_t height;
    uint32_t name_len;
};

// Fills enc.orient, enc.page_count and enc.page_table, then lays out the image and writes
// its header region (TIFF header and every IFD block) as assemble_tif_fail does; the body
// behind head_size is left as allocated. Returns 0, or 1 when the image cannot be allocated.
int build_header_region(uint32_t orient, const std::vector<region_page>& pages);
// Frees the image of build_header_region, if any.
void free_header_region(void);

// One token of a block: a literal when len is 0, else a length/distance pair.
struct block_token {
    uint32_t len;
    uint32_t dist;
    uint8_t literal;
};

// What decode_fixed_block found.
struct decoded_block {
    int ok;                           // 1 when the header and every code were valid
    uint32_t bfinal;
    uint32_t btype;
    std::vector<block_token> tokens;  // without the end-of-block code
    uint32_t end_bit;                 // bit position just behind the end-of-block code
    std::vector<uint8_t> data;        // the bytes the tokens stand for
};

// Decodes the block that starts at bit 0 of buf (buf_bytes long), which must use the
// fixed Huffman codes.
decoded_block decode_fixed_block(const uint8_t* buf, uint32_t buf_bytes);
