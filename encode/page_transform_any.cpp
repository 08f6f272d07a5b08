// Codes 1 to 8 on processors without a wider form of their own: the portable ones.
#include "encode/encoder.h"

void transpose_page(const page_rec* pg, uint8_t* strip, uint32_t code, int widest)
{
    (void)widest;
    transpose_narrow(pg, strip, code);
}

uint32_t reverse_bits_widest(uint8_t* p, uint32_t n, uint64_t flip)
{
    (void)p;
    (void)n;
    (void)flip;
    return 0;
}

int rows_widest(const page_rec* pg, uint8_t* strip, uint32_t code)
{
    (void)pg;
    (void)strip;
    (void)code;
    return 0;
}
