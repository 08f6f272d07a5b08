// Codes 5 to 8 on processors without a wider form of their own: the portable two lanes.
#include "encode/encoder.h"

void transpose_page(const page_rec* pg, uint8_t* strip, uint32_t code, int widest)
{
    (void)widest;
    transpose_narrow(pg, strip, code);
}
