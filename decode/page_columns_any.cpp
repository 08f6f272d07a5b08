// Codes 2, 3 and 5 to 8 on processors without a vector form of their own: rows a word at a
// time (page_render.cpp) and 8 x 8 bit blocks.
#include "decode/decoder.h"

namespace dec {

void columns_to_dib(const uint8_t* s, uint8_t* d, uint32_t rot, uint32_t w, uint32_t h, uint32_t stride)
{
    column_blocks(s, d, rot, w, h, stride, 0, (w + 7) / 8, 0, (h + 7) / 8);
}

int reversed_row_by_form(const uint8_t* src, uint8_t* dst, uint32_t r, uint32_t shift, int form)
{
    (void)src;
    (void)dst;
    (void)r;
    (void)shift;
    (void)form;
    return 0;
}

}  // namespace dec
