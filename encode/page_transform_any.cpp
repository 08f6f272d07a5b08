// Codes 1 to 8 on processors without a vector form of their own: the portable ones.
#include "encode/encoder.h"

void transpose_page(const page_rec* pg, uint8_t* strip, uint32_t code, int form)
{
    (void)form;
    transpose_narrow(pg, strip, code);
}

int rows_by_form(const page_rec* pg, uint8_t* strip, uint32_t code, int form)
{
    (void)pg;
    (void)strip;
    (void)code;
    (void)form;
    return 0;
}
