// Codes 5 to 8 with four lanes of AVX2 where the processor runs it, else the portable form.
#include "encode/encoder.h"

#define TRANSPOSE_TARGET __attribute__((target("avx2")))
#define TRANSPOSE_LANES 4
#define TRANSPOSE_NAME transpose_wide
#include "encode/page_transpose.inc"

void transpose_page(const page_rec* pg, uint8_t* strip, uint32_t code, int widest)
{
    if (widest && __builtin_cpu_supports("avx2"))
        transpose_wide(pg, strip, code);
    else
        transpose_narrow(pg, strip, code);
}
